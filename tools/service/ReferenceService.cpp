// autoupdate-service: a reference update service for trying and testing the
// updater. It answers the clock and update requests over HTTPS from a release
// catalogue, checks the signed form, serves the package files under
// /update/, and can be told to misbehave per request path. It checks at start
// that everything it serves is there, and logs why it refuses a query.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/Conversions.h"
#include "install/PackageManifest.h"
#include "install/PackageSignature.h"
#include "install/ProgressRecord.h"
#include "platform/AsciiCase.h"
#include "service/OutcomeReport.h"
#include "service/RolloutBucket.h"
#include "service/UpdateQuery.h"
#include "tools/common/CommandLine.h"
#include "tools/service/CatalogueFiles.h"
#include "tools/service/LiveService.h"
#include "tools/service/OutcomeStore.h"
#include "tools/service/ReleaseStatus.h"
#include "tools/service/UpdateService.h"

namespace {

// The service and its status subcommand share this one text, so an option of either belongs here.
// The raw string ends at the first closing parenthesis that is directly followed by a double
// quote; the text must not contain that pair.
constexpr char kUsage[] = R"(usage: autoupdate-service [options]

Serves the update service's two endpoints and the package files over HTTPS:
  GET  /client_api/v1/ts       the service's clock
  POST /client_api/v1/update   the signed update query, answered from the catalogue
  POST /client_api/v1/report   an updater's outcome report, signed as the query
  GET  /status                 each release's rollout and outcomes, as JSON
                               (Authorization: Bearer TOKEN; else 401)

  autoupdate-service status --catalogue FILE [--store FILE | --postgres CONNINFO] [--json]
                               the same for the vendor's terminal
  GET  /update/FILE            a package file from the packages folder

options:
  --cert FILE          server certificate (PEM)                      [required]
  --key FILE           its private key (PEM)                         [required]
  --catalogue FILE     release catalogue (JSON, see below)           [required]
  --packages DIR       folder of the package files                   [required]
  --credentials FILE   the service's keys: lines "APPKEY SECRET"     [required]
  --host HOST          address to listen on (default 127.0.0.1)
  --port PORT          port (default 8443; 0 picks a free one)
  --port-file FILE     write the port in use to FILE once listening
  --store FILE         the SQLite file that keeps the outcome reports
                       (default: outcomes.sqlite beside the catalogue)
  --postgres CONNINFO  keep them in PostgreSQL instead, shared by every
                       instance of the service: a libpq connection string
                       ("host=db.example port=5432 dbname=updates
                       user=service"); its password belongs in a password
                       file (PGPASSFILE, ~/.pgpass), not in the string, which
                       the process list shows
  --status-token-file FILE
                       a bearer token that GET /status asks for; without
                       it, /status answers 404
  --base-url URL       origin put in front of package URLs (default https://HOST:PORT)
  --clock-window SECS  accepted distance of a request's timestamp (default 300)
  --package-public-key HEX
                       the updater's package key (64 hex digits): every package
                       must come with a NAME.sig that verifies with it
  --fault PATH=FAULT   misbehave on PATH; FAULT is one of
                         delay:SECONDS  status:CODE  redirect:TARGET  drop
                         nolength  body:TEXT  cut (half a package, then the
                         rest only to a Range request)  file:NAME (serve
                         that file of the packages folder instead)
                         hold:FILE (answer once FILE exists, within 120 s)
                         slow:BYTES (a package at BYTES a second)
                       several faults on one PATH apply in order: delay
                       and hold wait, then the next one answers
  --help               this text

catalogue: {"notice": "",
            "releases": [{"version": "2.1.0",
                          "packages": {"1.101": ["client_<md5>.zip", ...], "1.0.0": [...]},
                          "default": ["..."], "deltas": {"1.0.0": ["data_<md5>.zip", ...]},
                          "rollout": {"percent": 50}}, ...]}
A release reaches the updaters whose place in staged rollouts (header
X-Autoupdate-Rollout-Bucket, 0 to 999) lies below its percentage x 10; one
that sends no place, only at 100 %. "rollout" may instead give waves,
[{"from": "2026-12-20T08:00:00Z", "percent": 10}, ...], and "halted": true
stops it reaching anyone new; without "rollout" a release reaches everyone.
Each query gets the newest release that reaches it, inside its version pin
(header X-Autoupdate-Target-Version-Prefix), and never one older than its
version: else nothing to fetch. The form of one release for everyone,
{"latest_version": "2.0.0", "notice": "", "packages": {...}, "default": [...],
"deltas": {...}}, is read too. A version that a release does not list gets
its "default"; 1.101 is the version of an install without a client. An
updater that says it applies deltas (header X-Autoupdate-Delta) gets its
version's delta chain instead, when there is one and it is smaller than
the full packages. A non-empty notice is sent instead of packages. Every
package the catalogue names must be in the packages folder, its MD5 the
digest in its name; the service does not start otherwise, and names the
file. The catalogue is read again on SIGHUP and whenever its file changes,
checked as at start: one that fails the checks is refused, the log says
why, and the one in force stays. Each request is logged on one line to standard output, an update
query with its outcome code and the reason of a refusal (never the secret
or the signature).
)";

// The most that ServeFile and ServeFileChunked read at once, and so about what one running
// download keeps in memory.
constexpr std::size_t kChunkSize = 256 * 1024;
// An update query is a short form; anything much longer is refused.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// An outcome report names a few packages; a larger one is refused unread.
constexpr std::size_t kMaxReportBytes = 16 * 1024;
// Used both to register the route and to build the report URL sent with each update answer, so
// that the two cannot drift apart.
constexpr char kReportPath[] = "/client_api/v1/report";
// Carries an update query's outcome from its route to the log line.
constexpr char kOutcomeHeader[] = "X-Autoupdate-Outcome";

// One misbehaviour: kind is the word before the first colon, argument everything after it, so a
// redirect target keeps its own colons. WaitOut and AnswerFault choose by comparing kind as text.
struct Fault {
    std::string kind;
    std::string argument;
};

// Filled once by ParseOptions and const in main from then on, which is why request threads read it
// without a lock.
struct Options {
    std::string cert, key, credentials, portFile, baseUrl, store, postgres, statusTokenFile;
    update_service::CatalogueFiles files;
    std::string host = "127.0.0.1";
    int port = 8443;
    long clockWindow = 300;
    std::multimap<std::string, Fault> faults;  // in the order given for a path
};

// Points at the parser of whichever command runs. ParseOptions and RunStatus set it before their
// first check, because Fail uses it without a test for null; the parsers are static so that it
// stays valid after those functions return.
CommandLine* commandLine = nullptr;

// Being noreturn, it lets callers go straight on to use the value they have just checked, with no
// return after the call.
[[noreturn]] void Fail(const std::string& message) {
    commandLine->Fail(message);
}

// A whole number from text, or the tool's failure naming the option.
long Number(const std::string& text, const char* option) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end at the first character it did not take: "300" stops at the terminator and
    // passes, "30s" stops at the s and fails. Empty text needs its own test, since there end is at
    // the terminator as well.
    if (text.empty() || *end != '\0') {
        Fail(std::string("--") + option + " takes a number");
    }
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    // These are taken as text first, so that an option left out stays empty and the default in
    // Options remains in force.
    std::string port, clockWindow, publicKeyHex;
    std::vector<std::string> faults;
    static CommandLine parser("autoupdate-service", kUsage);
    commandLine = &parser;
    parser.Value("cert", options.cert)
        .Value("key", options.key)
        .Value("catalogue", options.files.catalogue)
        .Value("packages", options.files.packages)
        .Value("credentials", options.credentials)
        .Value("host", options.host)
        .Value("port", port)
        .Value("port-file", options.portFile)
        .Value("store", options.store)
        .Value("postgres", options.postgres)
        .Value("status-token-file", options.statusTokenFile)
        .Value("base-url", options.baseUrl)
        .Value("clock-window", clockWindow)
        .Value("package-public-key", publicKeyHex)
        .Repeated("fault", faults);
    if (!parser.Parse(argc, argv).empty()) {
        Fail("unexpected arguments (see --help)");
    }
    if (!port.empty()) {
        options.port = static_cast<int>(Number(port, "port"));
    }
    if (!clockWindow.empty()) {
        options.clockWindow = Number(clockWindow, "clock-window");
    }
    // The size is looked at only once decoding has worked, so digits that decode but give too
    // short or too long a key are refused too. Without the option the key stays empty and this
    // check is skipped.
    if (!publicKeyHex.empty() &&
        (!HexDecode(publicKeyHex, options.files.packagePublicKey) ||
         options.files.packagePublicKey.size() != package_signature::kPublicKeyBytes)) {
        Fail(
            "--package-public-key takes the 64 hex digits that autoupdate-package "
            "--generate-key prints");
    }
    for (const std::string& value : faults) {
        const auto equals = value.find('=');
        if (equals == std::string::npos) {
            Fail("--fault takes PATH=FAULT");
        }
        // The search starts at the equals sign, so a colon inside PATH does not count. For
        // "/update/a.zip=status:503" equals is 13 and colon 20: kind is the 6 characters from 14,
        // "status", and argument "503". For "=drop" there is no colon, kind takes the rest and
        // argument is empty.
        const auto colon = value.find(':', equals);
        // A multimap puts a new entry behind those with an equal key, which keeps the command
        // line's order for Misbehave to walk through.
        options.faults.emplace(
            value.substr(0, equals),
            Fault{value.substr(equals + 1,
                               colon == std::string::npos ? std::string::npos : colon - equals - 1),
                  colon == std::string::npos ? "" : value.substr(colon + 1)});
    }
    if (options.cert.empty() || options.key.empty() || options.files.catalogue.empty() ||
        options.files.packages.empty() || options.credentials.empty()) {
        Fail("--cert, --key, --catalogue, --packages and --credentials are required (see --help)");
    }
    // OpenStore would silently prefer PostgreSQL if both were given, so the choice is forced here.
    if (!options.store.empty() && !options.postgres.empty()) {
        Fail("--store and --postgres name two stores; give one");
    }
    return options;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Fail("cannot read " + path);
    }
    std::ostringstream content;
    // An empty file puts no characters in and only sets the fail bit of content; str() still
    // returns an empty string. Callers that need something in the file test for that themselves.
    content << file.rdbuf();
    return content.str();
}

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A token from its file, without the line end; the tool's failure when the
// file holds none.
std::string ReadToken(const std::string& path) {
    std::string token = ReadFile(path);
    // For "abc\r\n" the last kept character is at 2 and the erase starts at 3. With nothing but
    // blanks the search gives npos, npos + 1 wraps to 0, and the whole token is erased, which the
    // next check catches. Blanks at the front stay.
    token.erase(token.find_last_not_of(" \t\r\n") + 1);
    if (token.empty()) {
        Fail(path + " holds no token");
    }
    return token;
}

// The outcome store: PostgreSQL when a connection string is given, else the
// SQLite file, by default beside the catalogue; the tool's failure when it
// cannot be opened.
std::unique_ptr<update_service::OutcomeStore> OpenStore(const std::string& catalogue,
                                                        const std::string& sqliteFile,
                                                        const std::string& postgres) {
    std::string problem;
    // The default follows the catalogue's folder: "conf/catalogue.json" gives
    // "conf/outcomes.sqlite", and a bare "catalogue.json", whose parent path is empty, gives
    // "outcomes.sqlite" in the working directory.
    auto store =
        !postgres.empty()
            ? update_service::OpenPostgresStore(postgres, problem)
            : update_service::OpenSqliteStore(
                  !sqliteFile.empty()
                      ? sqliteFile
                      : (std::filesystem::path(catalogue).parent_path() / "outcomes.sqlite")
                            .string(),
                  problem);
    if (!store) {
        Fail("the outcome store " + problem);
    }
    return store;
}

// autoupdate-service status: each release's rollout and outcomes, from the
// catalogue and the store, on standard output.
int RunStatus(int argc, char** argv) {
    // Needs only the catalogue and the store, no certificate, credentials or package files, so it
    // can run beside a service that is up.
    std::string catalogue, store, postgres;
    bool json = false;
    static CommandLine parser("autoupdate-service status", kUsage);
    commandLine = &parser;
    parser.Value("catalogue", catalogue)
        .Value("store", store)
        .Value("postgres", postgres)
        .Flag("json", json);
    if (!parser.Parse(argc, argv).empty() || catalogue.empty()) {
        Fail(
            "status takes --catalogue FILE, and --store FILE or --postgres CONNINFO, and --json "
            "(see --help)");
    }
    std::string problem;
    const auto parsed = update_service::ParseCatalogue(ReadFile(catalogue), problem);
    if (!parsed) {
        Fail(catalogue + ": " + problem);
    }
    // Goes through the same default as the service, so the same --catalogue leads both to the same
    // SQLite file when --store is left out.
    const auto opened = OpenStore(catalogue, store, postgres);
    const auto releases = update_service::StatusOf(*parsed, *opened, Now(), problem);
    // The failure is read from problem, not from the list, so it has to be tested before anything
    // is printed.
    if (!problem.empty()) {
        Fail("the outcome store: " + problem);
    }
    std::cout << (json ? update_service::StatusJson(releases)
                       : update_service::StatusText(releases));
    return 0;
}

// The service's keys, or its failure.
std::map<std::string, std::string> LoadKeys(const Options& options) {
    // Read once at start. The catalogue watcher does not come back here, so a changed credentials
    // file takes effect with the next start.
    auto keys = update_service::ParseCredentials(ReadFile(options.credentials));
    if (keys.empty()) {
        Fail(options.credentials + " holds no \"APPKEY SECRET\" line");
    }
    return keys;
}

// Streams a file in chunks: a package is never held in memory whole.
void ServeFile(httplib::Response& response, const std::string& path, const char* type) {
    // The provider runs after the route has returned, so the stream must outlive this function. It
    // is held by a shared pointer because the provider is stored as a copyable function and a
    // stream cannot be copied.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
    response.set_content_provider(
        size, type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The library calls again with the new offset until the announced size is sent: 600
            // KiB go out as 256, 256 and 88. The limit by length also keeps the answer to a Range
            // request inside its range.
            std::vector<char> chunk(std::min(length, kChunkSize));
            // A Range request starts in the middle of the file, so the position comes from offset
            // and not from where the last read stopped.
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto read = static_cast<std::size_t>(file->gcount());
            // Returning false ends the transfer. That covers a client that has gone and a file
            // that gives no more bytes before the announced size is reached, where going on would
            // make no progress.
            return read > 0 && sink.write(chunk.data(), read);
        });
}

// Streams a file without announcing its length (the nolength fault).
void ServeFileChunked(httplib::Response& response, const std::string& path, const char* type) {
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    // The offset is ignored: each response has its own stream, read from front to back, so the
    // stream's position is the only state needed.
    response.set_chunked_content_provider(type, [file](std::size_t, httplib::DataSink& sink) {
        std::vector<char> chunk(kChunkSize);
        file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto read = static_cast<std::size_t>(file->gcount());
        // The short read at the end of the file leaves the stream at its end, so the next call
        // counts 0 bytes. done() then sends the closing chunk, by which the client tells a
        // complete answer from a broken one.
        if (read == 0) {
            sink.done();
            return true;
        }
        return sink.write(chunk.data(), read);
    });
}

// The package a request for /update/NAME asks for; none for other paths.
std::optional<std::string> RequestedPackage(const Options& options,
                                            const httplib::Request& request) {
    const std::string prefix = "/update/";
    // Searching backwards from position 0 can match only there, which makes this a test for the
    // start of the path. Faults run before routing, so the route's own pattern has not been
    // applied yet and other paths do come by here.
    return request.path.rfind(prefix, 0) == 0
               ? update_service::PackagePath(options.files, request.path.substr(prefix.size()))
               : std::nullopt;
}

// Waits as a fault that only holds the answer back says; false for a fault
// that answers.
bool WaitOut(const Fault& fault) {
    if (fault.kind == "delay") {
        // Sleeps on the thread that serves this request; other requests go on in the remaining
        // threads of the server's pool.
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(fault.argument.c_str())));
        return true;
    }
    if (fault.kind == "hold") {
        constexpr auto kLongestHold = std::chrono::seconds(120);
        // The steady clock keeps the limit at 120 s even if the system's time is set meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + kLongestHold;
        std::error_code error;
        // An error while looking counts as the file not being there yet. When the deadline passes
        // the request is let through just the same, so a forgotten file cannot hold a thread for
        // good.
        while (!std::filesystem::exists(fault.argument, error) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    return false;
}

// Answers with a fault; true when it answered the request.
bool AnswerFault(const Options& options, const Fault& fault, const httplib::Request& request,
                 httplib::Response& response) {
    if (fault.kind == "status") {
        response.status = std::atoi(fault.argument.c_str());
        response.set_content("{\"code\":500}", "application/json");
    } else if (fault.kind == "redirect") {
        // 307 makes the client repeat the POST, body included, at the target; after a 302 many
        // clients would switch to GET.
        response.set_redirect(fault.argument, request.method == "POST" ? 307 : 302);
    } else if (fault.kind == "body") {
        response.set_content(fault.argument, "application/json");
    } else if (fault.kind == "nolength") {
        return false;  // the route streams its answer
    } else if (fault.kind == "cut") {
        // A package's first half, then the connection ends; a request for
        // the rest (Range) is answered as usual.
        const auto path = RequestedPackage(options, request);
        // Returning false leaves the request to its normal route, which knows how to serve a
        // range, so an updater can resume what this fault cut off.
        if (request.has_header("Range") || !path) {
            return false;
        }
        auto file = std::make_shared<std::string>(ReadFile(*path));
        response.set_content_provider(
            file->size(), "application/zip",
            [file](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The full size is announced but only half is given. For 1000 bytes the first call
                // writes 500; the next comes with offset 500, returns false, and the connection
                // ends with 500 bytes owed.
                const std::size_t half = file->size() / 2;
                return offset < half && sink.write(file->data() + offset, half - offset);
            });
    } else if (fault.kind == "slow") {
        // A package a tenth of the rate every tenth of a second; a request
        // for the rest after a break is answered as usual.
        const auto path = RequestedPackage(options, request);
        if (request.has_header("Range") || !path) {
            return false;
        }
        auto file = std::make_shared<std::string>(ReadFile(*path));
        // "slow:5000" sends 500 bytes a tick. "slow:5" would divide down to 0 and the transfer
        // would stand still, so a tick carries at least one byte, 10 a second.
        const std::size_t perTick =
            std::max<std::size_t>(1, std::strtoul(fault.argument.c_str(), nullptr, 10) / 10);
        response.set_content_provider(
            file->size(), "application/zip",
            [file, perTick](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The last tick is cut to what is left, so that the read stays inside the buffer.
                return sink.write(file->data() + offset, std::min(perTick, file->size() - offset));
            });
    } else if (fault.kind == "file") {
        // The name is resolved as for a normal download, so the fault can hand out only what
        // PackagePath accepts, under a path that asked for something else.
        const auto path = update_service::PackagePath(options.files, fault.argument);
        if (!path) {
            response.status = 404;
        } else {
            ServeFile(response, *path, "application/octet-stream");
        }
    } else if (fault.kind == "drop") {
        // A body announced but cut short: the client sees the connection end.
        response.set_content_provider(1 << 20, "application/octet-stream",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The first call writes 7 bytes of the 1 MiB announced;
                                          // the second arrives with offset 7 and ends the
                                          // transfer.
                                          return offset == 0 && sink.write("partial", 7);
                                      });
    }
    return true;
}

// Answers with the faults configured for the path, in their order; true
// when one of them answered the request.
bool Misbehave(const Options& options, const httplib::Request& request,
               httplib::Response& response) {
    // The path must match PATH exactly; a query string is not part of it.
    const auto [first, last] = options.faults.equal_range(request.path);
    for (auto fault = first; fault != last; ++fault) {
        if (!WaitOut(fault->second)) {
            // The first fault that does not just wait settles the matter. With "delay:2" and
            // "status:503" the answer comes after 2 s, and faults listed behind the status are not
            // reached. With waits alone, the loop runs out and the normal route answers.
            return AnswerFault(options, fault->second, request, response);
        }
    }
    return false;
}

// What the query's headers say of its updater; a place that is not one
// counts as none.
update_service::QueryTraits TraitsOf(const httplib::Request& request) {
    update_service::QueryTraits traits;
    traits.acceptsDeltas = request.get_header_value(kDeltaCapabilityName) == kDeltaCapabilityValue;
    // Without the header bucket stays unset, which the rollout rules treat differently from place
    // 0: no place gets only releases at 100 %, place 0 is the first to be reached.
    if (request.has_header(kRolloutBucketHeader)) {
        traits.bucket = ParseRolloutBucket(request.get_header_value(kRolloutBucketHeader));
    }
    // A missing header reads as an empty string, which stands for no version pin.
    traits.versionPrefix = request.get_header_value(kTargetVersionPrefixHeader);
    return traits;
}

// Asked by the routes themselves, because AnswerFault declines this kind. It looks through all of
// the path's faults, so "nolength" also works behind a delay.
bool StreamsWithoutLength(const Options& options, const std::string& path) {
    const auto [first, last] = options.faults.equal_range(path);
    return std::any_of(first, last,
                       [](const auto& fault) { return fault.second.kind == "nolength"; });
}

// Binds without SO_REUSEPORT, so that a second copy on the same port fails
// instead of sharing its requests.
void ExclusiveSocket(socket_t socket) {
    int yes = 1;
    // Setting these options replaces the library's default ones. SO_REUSEADDR is still wanted: a
    // restarted service can bind at once although old connections on the port are still winding
    // down.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof(yes));
}

std::string Timestamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char text[32];
    // std::localtime fills a buffer shared by the whole process. Callers therefore hold logMutex,
    // as each call of Timestamp here does; a new caller must too.
    std::strftime(text, sizeof(text), "%H:%M:%S", std::localtime(&seconds));
    char withMillis[40];
    // The three padded digits keep the fraction right: 7 ms become ".007", not ".7".
    std::snprintf(withMillis, sizeof(withMillis), "%s.%03lld", text,
                  static_cast<long long>(millis));
    return withMillis;
}

httplib::SSLServer* running = nullptr;
// Set in a signal handler and taken back by the watching thread, hence atomic.
std::atomic<bool> reloadAsked{false};

void Stop(int) {
    if (running != nullptr) {
        // Makes listen_after_bind return in main, so the process leaves by its normal end, where
        // the watcher is joined and the last offers are stored.
        running->stop();
    }
}

void AskReload(int) {
    // Only leaves a note. Reading files and taking locks have no place in a signal handler, so
    // WatchCatalogue does the loading in its next round.
    reloadAsked = true;
}

// What tells one version of the catalogue file from the next.
std::pair<std::filesystem::file_time_type, std::uintmax_t> FileStamp(const std::string& path) {
    // With an error code a file that is missing for a moment, say while being replaced, does not
    // throw. It gets a stamp of its own instead, so both its going and its return count as
    // changes. The size helps where two writes fall within the file system's time step.
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    return {error ? std::filesystem::file_time_type() : time,
            std::filesystem::file_size(path, error)};
}

// Until stopping: loads the catalogue again on SIGHUP, or when its file
// changes, and logs what came of it; hands the offers counted to the store.
void WatchCatalogue(update_service::LiveService& service, const std::string& path,
                    const std::atomic<bool>& stopping, std::mutex& logMutex) {
    // Also bounds how long the end of the service waits for this thread to notice stopping.
    constexpr auto kLook = std::chrono::milliseconds(200);
    auto seen = FileStamp(path);
    while (!stopping) {
        std::this_thread::sleep_for(kLook);
        std::string storeProblem;
        // Runs in each round, ahead of the test for changes, so offers reach the store even while
        // the catalogue stays as it is. A failure is logged and the next round tries again.
        if (!service.FlushOffers(storeProblem)) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::cout << Timestamp(std::chrono::system_clock::now())
                      << " offers not counted yet, the store did not take them: " << storeProblem
                      << std::endl;
        }
        const auto stamp = FileStamp(path);
        // The exchange comes first so that it runs in any case. With the operands swapped, a
        // changed file would skip it and leave the flag set, and one SIGHUP sent with the change
        // would load the catalogue twice.
        if (!reloadAsked.exchange(false) && stamp == seen) {
            continue;
        }
        // Noted before loading and whatever the result: a refused catalogue is not tried again in
        // each round, while a write during Load gives another stamp and so another round.
        seen = stamp;
        // Loaded before the log's lock is taken, since checking the packages can take long and
        // each request needs that lock.
        const auto problem = service.Load();
        std::lock_guard<std::mutex> lock(logMutex);
        std::cout << Timestamp(std::chrono::system_clock::now()) << " catalogue "
                  << (problem ? "refused, the one in force stays: " + *problem : "reloaded")
                  << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "status") {
        // Shifted by one, so that the word "status" takes the program name's place and parsing
        // starts behind it.
        return RunStatus(argc - 1, argv + 1);
    }
    // Before anything can send it: SIGHUP would end the process otherwise.
    std::signal(SIGHUP, AskReload);
    const Options options = ParseOptions(argc, argv);
    httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
    if (!server.is_valid()) {
        Fail("cannot load the certificate or key");
    }
    server.set_socket_options(ExclusiveSocket);
    // An answer goes out whole at once: without it a small answer written in
    // two parts waits for the client's delayed acknowledgement, 40 ms.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(kMaxRequestBytes);
    // Binding is apart from listening so that the port is known, and a port in use reported,
    // before the store is opened. Both branches give -1 on failure.
    const int port = options.port == 0
                         ? server.bind_to_any_port(options.host)
                         : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        Fail("cannot listen on " + options.host + ":" + std::to_string(options.port) +
             " (is it in use?)");
    }
    // Built from the port really bound: with --port 0 the option still says 0, which would be
    // useless in a package URL.
    const std::string baseUrl = options.baseUrl.empty()
                                    ? "https://" + options.host + ":" + std::to_string(port)
                                    : options.baseUrl;
    // Declared ahead of the service, which is given a reference to it, so that it is destroyed
    // after the service.
    const auto store = OpenStore(options.files.catalogue, options.store, options.postgres);
    update_service::LiveService service(options.files, LoadKeys(options), options.clockWindow,
                                        baseUrl, *store);
    // An empty token stands for a /status that is switched off. ReadToken does not return an empty
    // one, so naming a file switches it on or ends the tool.
    const std::string statusToken =
        options.statusTokenFile.empty() ? "" : ReadToken(options.statusTokenFile);
    // Before listening a catalogue that fails its checks ends the tool; the same failure in
    // WatchCatalogue only writes a log line, as there is then one in force to keep.
    if (const auto problem = service.Load()) {
        Fail(*problem);
    }

    // One line per request, once answered: when it arrived, the client, the
    // request, status, bytes, User-Agent, how long the answer took, and for
    // an update query its outcome code and why it was refused.
    std::mutex logMutex;
    // The pre-routing handler and the logger see the same request object, so its address links
    // them. The logger erases the entry, because a later request may live at the same address.
    // Guarded by logMutex.
    std::map<const httplib::Request*, std::chrono::system_clock::time_point> arrivals;
    server.set_logger([&](const httplib::Request& request, const httplib::Response& response) {
        std::lock_guard<std::mutex> lock(logMutex);
        const auto now = std::chrono::system_clock::now();
        // A request turned away before the pre-routing handler has no entry; it is logged as
        // arriving now, with 0.000s.
        const auto arrived = arrivals.count(&request) != 0 ? arrivals[&request] : now;
        arrivals.erase(&request);
        char took[32];
        std::snprintf(took, sizeof(took), "%.3fs",
                      std::chrono::duration<double>(now - arrived).count());
        // A streamed answer has an empty body, so the length announced is logged in its place,
        // even if a fault then sent less.
        std::cout << Timestamp(arrived) << " " << request.remote_addr << " " << request.method
                  << " " << request.path << " " << response.status << " "
                  << (response.body.empty() ? response.content_length_ : response.body.size())
                  << " \"" << request.get_header_value("User-Agent") << "\" " << took;
        if (response.has_header(kOutcomeHeader)) {
            std::cout << " " << response.get_header_value(kOutcomeHeader);
        }
        std::cout << std::endl;
    });
    server.set_pre_routing_handler([&](const httplib::Request& request,
                                       httplib::Response& response) {
        {
            // The lock covers only this block. Misbehave may sleep for up to 120 s, and holding
            // the lock for so long would stop each other request at its arrival or its log line.
            std::lock_guard<std::mutex> lock(logMutex);
            arrivals[&request] = std::chrono::system_clock::now();
        }
        return Misbehave(options, request, response) ? httplib::Server::HandlerResponse::Handled
                                                     : httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/client_api/v1/ts", [&](const httplib::Request&, httplib::Response& response) {
        // The current state is fetched anew for each request, so a reload reaches the next one
        // without a restart.
        response.set_content(service.Current()->Clock(Now()).answer, "application/json");
    });
    server.Post(
        "/client_api/v1/update", [&](const httplib::Request& request, httplib::Response& response) {
            const auto traits = TraitsOf(request);
            const auto outcome = service.Current()->Update(request.body, Now(), traits);
            if (!outcome.offered.empty()) {
                // Only counted here; WatchCatalogue passes the counts to the store, so the
                // updater's answer does not wait for that.
                service.CountOffer(outcome.offered);
            }
            // The report goes back to the origin the updater reached.
            response.set_header(kReportUrlHeader,
                                "https://" + request.get_header_value("Host") + kReportPath);
            // For the log only: the code, the reason of a refusal, the release
            // offered and the updater's place in the rollouts.
            response.set_header(
                kOutcomeHeader,
                "outcome " + std::to_string(outcome.code) +
                    (outcome.reason.empty() ? std::string() : " (" + outcome.reason + ")") +
                    (outcome.offered.empty() ? std::string() : " offered " + outcome.offered) +
                    (traits.bucket ? " bucket " + std::to_string(*traits.bucket) : std::string()));
            // Tested after the headers are set, so that both forms of the answer carry them.
            if (StreamsWithoutLength(options, request.path)) {
                // The provider runs after this route has returned and outcome is gone, so it
                // shares ownership of a copy.
                auto answer = std::make_shared<std::string>(outcome.answer);
                response.set_chunked_content_provider(
                    "application/json", [answer](std::size_t offset, httplib::DataSink& sink) {
                        // The first call writes the whole answer, the second finds the offset at
                        // its end and closes the stream. An empty answer goes straight to the
                        // close.
                        if (offset < answer->size()) {
                            sink.write(answer->data() + offset, answer->size() - offset);
                        } else {
                            sink.done();
                        }
                        return true;
                    });
                return;
            }
            response.set_content(outcome.answer, "application/json");
        });
    server.Get("/status", [&](const httplib::Request& request, httplib::Response& response) {
        if (statusToken.empty()) {
            response.status = 404;
            return;
        }
        // Compared without stopping at the first difference, so the time taken does not tell how
        // much of a token was right. A missing header compares as an empty string and gets the
        // 401.
        if (!update_service::EqualInConstantTime("Bearer " + statusToken,
                                                 request.get_header_value("Authorization"))) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer");
            response.set_content("{\"code\":401}", "application/json");
            return;
        }
        std::string problem;
        const auto releases =
            update_service::StatusOf(service.CurrentCatalogue(), *store, Now(), problem);
        if (!problem.empty()) {
            response.status = 503;
            return;
        }
        response.set_content(update_service::StatusJson(releases), "application/json");
    });
    server.Post(kReportPath, [&](const httplib::Request& request, httplib::Response& response) {
        update_service::Outcome outcome;
        update_service::ReceivedReport report;
        std::string problem;
        // The server's own limit of 64 KiB holds for all routes. A report of 20 KiB passes that
        // one and is refused here, before its body is parsed.
        if (request.body.size() > kMaxReportBytes) {
            outcome = {413, "report too large", "", ""};
        } else {
            outcome = service.Current()->Report(request.body, Now(), report);
            // Only a report accepted with code 0 goes to the store. If the store fails, the
            // outcome becomes 503, so the updater is not told that its report was kept.
            if (outcome.code == 0 && !store->Add(report, Now(), problem)) {
                outcome = {503, "the store did not take it: " + problem, "", ""};
            } else if (outcome.code == 0) {
                // Comes after the report is stored, so a judgement based on the store can take it
                // into account. Nothing is logged unless a text comes back.
                if (const auto halt = service.Judge(report.toVersion, Now())) {
                    std::lock_guard<std::mutex> lock(logMutex);
                    std::cout << Timestamp(std::chrono::system_clock::now()) << " " << *halt
                              << std::endl;
                }
            }
        }
        // Here the code doubles as the HTTP status, with 0 for success, so a refusal's code must
        // be a valid status. The update route differs: it leaves the status alone and only logs
        // its code.
        response.status = outcome.code == 0 ? 200 : outcome.code;
        // The report's versions and package count are logged only when there is no reason, since a
        // refused report may not have been filled in.
        response.set_header(
            kOutcomeHeader,
            "report " + std::to_string(outcome.code) +
                (outcome.reason.empty()
                     ? " from " + report.fromVersion + " to " + report.toVersion + ", " +
                           std::to_string(report.packages.size()) + " package(s)"
                     : " (" + outcome.reason + ")"));
        response.set_content(outcome.answer.empty() ? "{}" : outcome.answer, "application/json");
    });
    server.Get(
        "/update/([^/]+)", [&](const httplib::Request& request, httplib::Response& response) {
            // The pattern admits a single path segment, and PackagePath then decides whether that
            // name may be served; no path means 404.
            const auto path = update_service::PackagePath(options.files, request.matches[1].str());
            if (!path) {
                response.status = 404;
            } else if (StreamsWithoutLength(options, request.path)) {
                ServeFileChunked(response, *path, "application/zip");
            } else {
                ServeFile(response, *path, "application/zip");
            }
        });

    if (!options.portFile.empty()) {
        // Written after the port is bound and the catalogue has passed, so a script that waits for
        // this file knows that the start checks succeeded.
        std::ofstream(options.portFile) << port << "\n";
    }
    std::cout << "autoupdate-service: listening on https://" << options.host << ":" << port
              << std::endl;
    // Set before the handlers are installed, so that a signal finds a server to stop. Until then
    // SIGINT and SIGTERM simply end the process.
    running = &server;
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    std::atomic<bool> stopping{false};
    // The thread borrows service, stopping and logMutex from this function, so it must be joined
    // before they go.
    std::thread watch(WatchCatalogue, std::ref(service), options.files.catalogue,
                      std::cref(stopping), std::ref(logMutex));
    // Blocks here for the service's whole life, until Stop is called.
    server.listen_after_bind();
    stopping = true;
    watch.join();
    std::string problem;
    // Takes the offers counted since the watcher's last round. After the join no other thread is
    // flushing.
    service.FlushOffers(problem);
    return 0;
}
