// autoupdate-service: a reference update service for trying and testing the
// updater. It answers the clock and update requests over HTTPS from a release
// catalogue, checks the signed form, serves the package files under
// /update/, and can be told to misbehave per request path. It checks at start
// that everything it serves is there, and logs why it refuses a query.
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
#include "server/answers/UpdateService.h"
#include "server/catalogue/CatalogueFiles.h"
#include "server/http/ByteRange.h"
#include "server/http/HttpServer.h"
#include "server/live/LiveService.h"
#include "server/live/ReleaseStatus.h"
#include "server/store/OutcomeStore.h"
#include "serviceclient/OutcomeReport.h"
#include "serviceclient/RolloutBucket.h"
#include "serviceclient/UpdateQuery.h"
#include "tools/common/CommandLine.h"

namespace {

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
  --max-connections N  connections served at once (default 10000); beyond
                       them, and when reports wait for the store, a request
                       is answered 503 at once with Retry-After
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

// An update query is a short form; anything much longer is refused.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// An outcome report names a few packages; a larger one is refused unread.
constexpr std::size_t kMaxReportBytes = 16 * 1024;
constexpr char kReportPath[] = "/client_api/v1/report";
constexpr const char* kFaultKinds[] = {"delay", "hold", "status", "redirect", "body",
                                       "file",  "drop", "cut",    "slow",     "nolength"};

struct Fault {
    std::string kind;
    std::string argument;
};

struct Options {
    std::string cert, key, credentials, portFile, baseUrl, store, postgres, statusTokenFile;
    update_service::CatalogueFiles files;
    std::string host = "127.0.0.1";
    int port = 8443;
    long clockWindow = 300;
    std::size_t maxConnections = 10000;
    std::multimap<std::string, Fault> faults;  // in the order given for a path
};

CommandLine* commandLine = nullptr;

[[noreturn]] void Fail(const std::string& message) {
    commandLine->Fail(message);
}

// A whole number from text, or the tool's failure naming the option.
long Number(const std::string& text, const char* option) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        Fail(std::string("--") + option + " takes a number");
    }
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::string port, clockWindow, publicKeyHex, maxConnections;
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
        .Value("max-connections", maxConnections)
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
    if (!maxConnections.empty()) {
        const long count = Number(maxConnections, "max-connections");
        if (count < 1) {
            Fail("--max-connections takes a number from 1");
        }
        options.maxConnections = static_cast<std::size_t>(count);
    }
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
        const auto colon = value.find(':', equals);
        const std::string kind = value.substr(
            equals + 1, colon == std::string::npos ? std::string::npos : colon - equals - 1);
        if (std::find(std::begin(kFaultKinds), std::end(kFaultKinds), kind) ==
            std::end(kFaultKinds)) {
            Fail("--fault: no fault is called \"" + kind + "\" (see --help)");
        }
        options.faults.emplace(
            value.substr(0, equals),
            Fault{kind, colon == std::string::npos ? "" : value.substr(colon + 1)});
    }
    if (options.cert.empty() || options.key.empty() || options.files.catalogue.empty() ||
        options.files.packages.empty() || options.credentials.empty()) {
        Fail("--cert, --key, --catalogue, --packages and --credentials are required (see --help)");
    }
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
    const auto opened = OpenStore(catalogue, store, postgres);
    const auto releases = update_service::StatusOf(*parsed, *opened, Now(), problem);
    if (!problem.empty()) {
        Fail("the outcome store: " + problem);
    }
    std::cout << (json ? update_service::StatusJson(releases)
                       : update_service::StatusText(releases));
    return 0;
}

// The service's keys, or its failure.
std::map<std::string, std::string> LoadKeys(const Options& options) {
    auto keys = update_service::ParseCredentials(ReadFile(options.credentials));
    if (keys.empty()) {
        Fail(options.credentials + " holds no \"APPKEY SECRET\" line");
    }
    return keys;
}
std::string Timestamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // localtime_r: localtime looks at the time zone file again on every call.
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    char withMillis[40];
    std::snprintf(withMillis, sizeof(withMillis), "%s.%03lld", text,
                  static_cast<long long>(millis));
    return withMillis;
}

using update_service::HttpAnswer;
using update_service::HttpRequest;
using RequestPointer = std::shared_ptr<const HttpRequest>;

// A file's bytes, or the part of them that the request's Range asks for.
HttpAnswer FileAnswer(const HttpRequest& request, const std::string& path, const char* type) {
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return HttpAnswer::Text(404, "");
    }
    HttpAnswer answer;
    answer.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
    answer.file = HttpAnswer::FileRange{path, 0, size};
    if (!request.HasHeader("Range")) {
        return answer;
    }
    const auto range = update_service::ReadByteRange(request.Header("Range"), size);
    if (range.kind == update_service::ByteRange::Kind::Unsatisfiable) {
        HttpAnswer refused = HttpAnswer::Text(416, "");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    if (range.kind == update_service::ByteRange::Kind::Part) {
        answer.status = 206;
        answer.file = HttpAnswer::FileRange{path, range.offset, range.length};
        answer.headers.emplace_back("Content-Range",
                                    "bytes " + std::to_string(range.offset) + "-" +
                                        std::to_string(range.offset + range.length - 1) + "/" +
                                        std::to_string(size));
    }
    return answer;
}

// The package a request for /update/NAME asks for; none for other paths.
std::optional<std::string> RequestedPackage(const Options& options, const HttpRequest& request) {
    const std::string prefix = "/update/";
    return request.path.rfind(prefix, 0) == 0
               ? update_service::PackagePath(options.files, request.path.substr(prefix.size()))
               : std::nullopt;
}

// The answer of a fault that answers the request itself; none when the
// request goes on to its route (a Range request past a cut, say).
std::optional<HttpAnswer> AnswerFault(const Options& options, const Fault& fault,
                                      const HttpRequest& request) {
    if (fault.kind == "status") {
        return HttpAnswer::Text(std::atoi(fault.argument.c_str()), "{\"code\":500}");
    }
    if (fault.kind == "redirect") {
        HttpAnswer answer = HttpAnswer::Text(request.method == "POST" ? 307 : 302, "");
        answer.headers.emplace_back("Location", fault.argument);
        return answer;
    }
    if (fault.kind == "body") {
        return HttpAnswer::Text(200, fault.argument);
    }
    if (fault.kind == "file") {
        const auto path = update_service::PackagePath(options.files, fault.argument);
        return path ? FileAnswer(request, *path, "application/octet-stream")
                    : HttpAnswer::Text(404, "");
    }
    if (fault.kind == "drop") {
        // A body announced but cut short: the client sees the connection end.
        HttpAnswer answer = HttpAnswer::Text(200, "partial", "application/octet-stream");
        answer.announced = 1 << 20;
        return answer;
    }
    const auto path = RequestedPackage(options, request);
    if ((fault.kind != "cut" && fault.kind != "slow") || request.HasHeader("Range") || !path) {
        return std::nullopt;  // nolength: the route streams its answer
    }
    HttpAnswer answer = FileAnswer(request, *path, "application/zip");
    if (fault.kind == "cut") {
        // A package's first half, then the connection ends; a request for
        // the rest (Range) is answered as usual.
        answer.announced = answer.file->length;
        answer.file->length /= 2;
    } else {
        // A tenth of the rate every tenth of a second.
        answer.bytesPerTenth =
            std::max<std::size_t>(1, std::strtoul(fault.argument.c_str(), nullptr, 10) / 10);
    }
    return answer;
}

// What the service answers, apart from faults.
class Routes {
public:
    Routes(const Options& options, update_service::LiveService& service,
           update_service::OutcomeStore& store, std::string statusToken, std::mutex& logMutex)
        : options_(options),
          service_(service),
          store_(store),
          statusToken_(std::move(statusToken)),
          logMutex_(logMutex) {}

    // The faults configured for the request's path, from the first'th on,
    // in their order: delay and hold wait, the next one answers; then the
    // route.
    HttpAnswer Serve(const RequestPointer& request, std::size_t first = 0) const {
        const auto [begin, end] = options_.faults.equal_range(request->path);
        auto fault = std::next(begin, static_cast<std::ptrdiff_t>(first));
        if (fault == end) {
            return Route(request);
        }
        HttpAnswer wait;
        wait.next = [this, request, first] { return Serve(request, first + 1); };
        if (fault->second.kind == "delay") {
            wait.wait = std::chrono::seconds(std::atoi(fault->second.argument.c_str()));
            return wait;
        }
        if (fault->second.kind == "hold") {
            wait.waitForFile = fault->second.argument;
            return wait;
        }
        auto answer = AnswerFault(options_, fault->second, *request);
        return answer ? std::move(*answer) : Route(request);
    }

private:
    HttpAnswer Route(const RequestPointer& request) const {
        const std::string& path = request->path;
        const bool get = request->method == "GET";
        const bool post = request->method == "POST";
        HttpAnswer answer = HttpAnswer::Text(404, "");
        if (get && path == "/client_api/v1/ts") {
            answer = HttpAnswer::Text(200, service_.Current()->Clock(Now()).answer);
        } else if (post && path == "/client_api/v1/update") {
            answer = Update(*request);
        } else if (post && path == kReportPath) {
            answer.blocks = true;  // the store
            answer.next = [this, request] { return Report(*request); };
        } else if (get && path == "/status") {
            answer.blocks = true;
            answer.next = [this, request] { return Status(*request); };
        } else if (get && path.rfind("/update/", 0) == 0) {
            const auto package = RequestedPackage(options_, *request);
            if (package) {
                answer = FileAnswer(*request, *package, "application/zip");
            }
        }
        answer.chunked = answer.status == 200 && StreamsWithoutLength(path);
        return answer;
    }

    HttpAnswer Update(const HttpRequest& request) const {
        const auto traits = TraitsOf(request);
        const auto outcome = service_.Current()->Update(request.body, Now(), traits);
        if (!outcome.offered.empty()) {
            service_.CountOffer(outcome.offered);
        }
        HttpAnswer answer = HttpAnswer::Text(200, outcome.answer);
        // The report goes back to the origin the updater reached.
        answer.headers.emplace_back(kReportUrlHeader,
                                    "https://" + request.Header("Host") + kReportPath);
        answer.note = "outcome " + std::to_string(outcome.code) +
                      (outcome.reason.empty() ? std::string() : " (" + outcome.reason + ")") +
                      (outcome.offered.empty() ? std::string() : " offered " + outcome.offered) +
                      (traits.bucket ? " bucket " + std::to_string(*traits.bucket) : std::string());
        return answer;
    }

    HttpAnswer Report(const HttpRequest& request) const {
        update_service::Outcome outcome;
        update_service::ReceivedReport report;
        std::string problem;
        if (request.body.size() > kMaxReportBytes) {
            outcome = {413, "report too large", "", ""};
        } else {
            outcome = service_.Current()->Report(request.body, Now(), report);
            if (outcome.code == 0 && !store_.Add(report, Now(), problem)) {
                outcome = {503, "the store did not take it: " + problem, "", ""};
            } else if (outcome.code == 0) {
                if (const auto halt = service_.Judge(report.toVersion, Now())) {
                    std::lock_guard<std::mutex> lock(logMutex_);
                    std::cout << Timestamp(std::chrono::system_clock::now()) << " " << *halt
                              << std::endl;
                }
            }
        }
        HttpAnswer answer = HttpAnswer::Text(outcome.code == 0 ? 200 : outcome.code,
                                             outcome.answer.empty() ? "{}" : outcome.answer);
        answer.note = "report " + std::to_string(outcome.code) +
                      (outcome.reason.empty()
                           ? " from " + report.fromVersion + " to " + report.toVersion + ", " +
                                 std::to_string(report.packages.size()) + " package(s)"
                           : " (" + outcome.reason + ")");
        return answer;
    }

    HttpAnswer Status(const HttpRequest& request) const {
        if (statusToken_.empty()) {
            return HttpAnswer::Text(404, "");
        }
        if (!update_service::EqualInConstantTime("Bearer " + statusToken_,
                                                 request.Header("Authorization"))) {
            HttpAnswer refused = HttpAnswer::Text(401, "{\"code\":401}");
            refused.headers.emplace_back("WWW-Authenticate", "Bearer");
            return refused;
        }
        std::string problem;
        const auto releases =
            update_service::StatusOf(service_.CurrentCatalogue(), store_, Now(), problem);
        if (!problem.empty()) {
            return HttpAnswer::Text(503, "{\"code\":503}");
        }
        return HttpAnswer::Text(200, update_service::StatusJson(releases));
    }

    // What the query's headers say of its updater; a place that is not one
    // counts as none.
    static update_service::QueryTraits TraitsOf(const HttpRequest& request) {
        update_service::QueryTraits traits;
        traits.acceptsDeltas = request.Header(kDeltaCapabilityName) == kDeltaCapabilityValue;
        if (request.HasHeader(kRolloutBucketHeader)) {
            traits.bucket = ParseRolloutBucket(request.Header(kRolloutBucketHeader));
        }
        traits.versionPrefix = request.Header(kTargetVersionPrefixHeader);
        return traits;
    }

    bool StreamsWithoutLength(const std::string& path) const {
        const auto [first, last] = options_.faults.equal_range(path);
        return std::any_of(first, last,
                           [](const auto& fault) { return fault.second.kind == "nolength"; });
    }

    const Options& options_;
    update_service::LiveService& service_;
    update_service::OutcomeStore& store_;
    const std::string statusToken_;
    std::mutex& logMutex_;
};

std::atomic<bool> reloadAsked{false};

void AskReload(int) {
    reloadAsked = true;
}

// What tells one version of the catalogue file from the next.
std::pair<std::filesystem::file_time_type, std::uintmax_t> FileStamp(const std::string& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    return {error ? std::filesystem::file_time_type() : time,
            std::filesystem::file_size(path, error)};
}

// Until stopping: loads the catalogue again on SIGHUP, or when its file
// changes, and logs what came of it; hands the offers counted to the store.
void WatchCatalogue(update_service::LiveService& service, const std::string& path,
                    const std::atomic<bool>& stopping, std::mutex& logMutex) {
    constexpr auto kLook = std::chrono::milliseconds(200);
    auto seen = FileStamp(path);
    while (!stopping) {
        std::this_thread::sleep_for(kLook);
        std::string storeProblem;
        if (!service.FlushOffers(storeProblem)) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::cout << Timestamp(std::chrono::system_clock::now())
                      << " offers not counted yet, the store did not take them: " << storeProblem
                      << std::endl;
        }
        const auto stamp = FileStamp(path);
        if (!reloadAsked.exchange(false) && stamp == seen) {
            continue;
        }
        seen = stamp;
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
        return RunStatus(argc - 1, argv + 1);
    }
    // Before anything can send it: SIGHUP would end the process otherwise.
    std::signal(SIGHUP, AskReload);
    const Options options = ParseOptions(argc, argv);

    // One line per request, once answered: when it arrived, the client, the
    // request, status, bytes, User-Agent, how long the answer took, and for
    // an update query its outcome code and why it was refused.
    std::mutex logMutex;
    const auto logLine = [&logMutex](const HttpRequest& request, const HttpAnswer& answer,
                                     std::uint64_t bytes, std::chrono::duration<double> took) {
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.3fs", took.count());
        const std::string line = Timestamp(request.arrived) + " " + request.remote + " " +
                                 request.method + " " + request.path + " " +
                                 std::to_string(answer.status) + " " + std::to_string(bytes) +
                                 " \"" + request.Header("User-Agent") + "\" " + seconds +
                                 (answer.note.empty() ? "" : " " + answer.note);
        std::lock_guard<std::mutex> lock(logMutex);
        std::cout << line << std::endl;
    };
    std::unique_ptr<Routes> routes;  // set before the server runs
    update_service::HttpServerOptions serverOptions;
    serverOptions.certificate = options.cert;
    serverOptions.key = options.key;
    serverOptions.host = options.host;
    serverOptions.port = options.port;
    serverOptions.maxBodyBytes = kMaxRequestBytes;
    serverOptions.maxConnections = options.maxConnections;
    update_service::HttpServer server(
        serverOptions, [&routes](const RequestPointer& request) { return routes->Serve(request); },
        logLine);
    if (const auto problem = server.Bind()) {
        Fail(*problem);
    }
    const int port = server.port();
    const std::string baseUrl = options.baseUrl.empty()
                                    ? "https://" + options.host + ":" + std::to_string(port)
                                    : options.baseUrl;
    const auto store = OpenStore(options.files.catalogue, options.store, options.postgres);
    update_service::LiveService service(options.files, LoadKeys(options), options.clockWindow,
                                        baseUrl, *store);
    if (const auto problem = service.Load()) {
        Fail(*problem);
    }
    routes = std::make_unique<Routes>(
        options, service, *store,
        options.statusTokenFile.empty() ? "" : ReadToken(options.statusTokenFile), logMutex);

    if (!options.portFile.empty()) {
        std::ofstream(options.portFile) << port << "\n";
    }
    std::cout << "autoupdate-service: listening on https://" << options.host << ":" << port
              << std::endl;
    std::atomic<bool> stopping{false};
    std::thread watch(WatchCatalogue, std::ref(service), options.files.catalogue,
                      std::cref(stopping), std::ref(logMutex));
    server.Run();
    stopping = true;
    watch.join();
    std::string problem;
    service.FlushOffers(problem);
    return 0;
}
