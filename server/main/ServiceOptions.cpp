/*
 * Turns the command lines of the service and its terminal commands into option structs, and reads
 * the key, token and store that those options name. Each of the four parse functions binds option
 * names to variables, runs the parser, then checks what the parser cannot know: ranges, formats
 * and which options go together. Each also leaves its parser in commandLine, the one piece of
 * shared state, through which Fail ends the program. So a parse function has to run before
 * ReadFile, ReadToken, LoadKeys or OpenStore, which report their own failures the same way. Since
 * Fail does not return, the code after a check can rely on what was checked.
 */
#include "server/main/ServiceOptions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "encoding/Hex.h"
#include "server/answers/UpdateService.h"
#include "server/live/RolloutInForce.h"
#include "tools/common/CommandLine.h"
#include "wire/PackageSignature.h"

namespace update_service {

namespace {

// One text serves all four parsers, so the service and its terminal commands show the same help.
// The defaults and limits in it are written out by hand: a change to a default in ServiceOptions,
// to a range check below or to kFaultKinds has to be made here too. As a raw string it ends at the
// first closing parenthesis followed by a double quote, so the text itself must not contain that
// pair.
constexpr char kUsage[] = R"(usage: autoupdate-service [options]

Serves the update service's two endpoints and the package files over HTTPS:
  GET  /client_api/v1/ts       the service's clock
  POST /client_api/v1/update   the signed update query, answered from the catalogue
  POST /client_api/v1/report   an updater's outcome report, signed as the query
  GET  /status                 each release's rollout and outcomes, as JSON
                               (Authorization: Bearer TOKEN; else 401)
  GET  /healthz                200 while the process answers
  GET  /readyz                 200 while the catalogue is loaded and the outcome
                               store answers, else 503; neither needs a token
  GET  /metrics                the service's counts in Prometheus's text format
                               (Authorization: Bearer TOKEN, as /status)

  autoupdate-service status --catalogue FILE [--store FILE | --postgres CONNINFO] [--json]
                               the same for the vendor's terminal
  autoupdate-service move-store --store FILE --postgres CONNINFO
                               copies a SQLite store, every count, halt,
                               installation and ticket, into an empty
                               PostgreSQL database, in one transaction; stop
                               the service first, then start every instance
                               with --postgres
  autoupdate-service halt|resume RELEASE --catalogue FILE [--store FILE | --postgres CONNINFO]
                     [--by NAME]
  autoupdate-service percent RELEASE PERCENT --catalogue FILE [...] [--by NAME]
                               halts or resumes a release's rollout, or sets
                               its percentage, over the catalogue: kept in the
                               store, taken by every instance on it within a
                               second; resume also ends a halt the service
                               decided by itself
  GET  /update/FILE            a package file from the packages folder
  GET  /console                the release console, in a browser: each release's
                               rollout, charts of its last 14 days, the fleet's
                               versions, and the halt, resume and percentage;
                               signed in with the status token or a named
                               user's token (--console-users)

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
  --postgres-connections N
                       connections to PostgreSQL per instance (default 3):
                       one takes the outcome reports, all that wait at once
                       in one transaction; the others serve the status, the
                       console, the metrics and the halts
  --keep-reports-days N
                       how long the store keeps each outcome report and its
                       ticket (default 30, at least 2, since a ticket is
                       good for a day); older ones are pruned every hour,
                       and hourly counts once the console no longer shows
                       them; the counts the status, the console and the
                       halts read stay
  --status-token-file FILE
                       a bearer token that GET /status asks for; without
                       it, /status answers 404; it also signs in to /console,
                       to look
  --status-token-changes-rollouts
                       let the status token halt, resume and set
                       percentages in /console too
  --console-users FILE lines "NAME SHA256" of those who may sign in to
                       /console and change rollouts: a name, and the SHA-256
                       of the token that signs them in, in lowercase hex;
                       read again with the catalogue (on SIGHUP too), and a
                       user no longer in it is signed out; without it and
                       without a status token, /console answers 404
  --trusted-proxy CIDR a load balancer's network (repeatable): from such a
                       peer alone, the client's address is read from the
                       PROXY protocol's header (version 1 or 2) before TLS,
                       or from X-Forwarded-For (its last hop that is not a
                       trusted proxy); from anyone else both are ignored
  --base-url URL       origin put in front of package URLs (default https://HOST:PORT)
  --clock-window SECS  accepted distance of a request's timestamp (default 300)
  --max-connections N  connections served at once (default 10000); beyond
                       them, and when reports wait for the store, a request
                       is answered 503 at once with Retry-After
  --reports-per-address-hour N
                       outcome reports taken from one address in an hour
                       (default 20000); beyond them a report is answered 429
                       with Retry-After and not counted
  --tickets-per-address-hour N
                       report tickets handed out to one address in an hour,
                       with signed answers (default 2000); beyond them an
                       answer offers its release without one, and the
                       report about it is not counted
  --package-public-key HEX
                       the updater's package key (64 hex digits): every package
                       must come with a NAME.sig that verifies with it, and
                       every release manifest the catalogue names must too
  --answer-key FILE    the service's online key (PEM, autoupdate-package
                       --generate-key): it signs each update answer over the
                       query's nonce (header X-Autoupdate-Nonce)
  --delegation FILE    the vendor's delegation to that key (autoupdate-package
                       --delegate), sent with each signed answer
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
A release may name its signed manifest ("manifest": FILE in the packages
folder, made by autoupdate-package --release-manifest); it must list what
the catalogue lists, and the package files it names. A release reaches the updaters whose place in staged rollouts (header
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
or the signature). SIGTERM or SIGINT stops it: it takes no new connection,
answers 503 to what comes, lets the answers under way leave for up to 8 s,
and exits 0.
)";

// The words that --fault accepts before the colon. ParseServiceOptions refuses any other at start,
// so a new kind has to be listed here, and in the usage text, before it can be given.
constexpr const char* kFaultKinds[] = {"delay", "hold", "status", "redirect", "body",
                                       "file",  "drop", "cut",    "slow",     "nolength"};

// The parser of the command line being read, which failures end with.
CommandLine* commandLine = nullptr;

// A whole number from text, or the tool's failure naming the option.
long Number(const std::string& text, const char* option) {
    // strtol leaves end at the first character it did not take, so "300" ends on the terminator
    // and passes, while "300s" stops at the "s" and fails. The empty text needs its own test,
    // because there end also points at a terminator. A minus sign is accepted, so a caller that
    // needs a lower bound checks it on the result.
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        Fail(std::string("--") + option + " takes a number");
    }
    return value;
}

}  // namespace

// Works in three steps whose order matters: bind and parse, convert and check each value on its
// own, then check the options against each other. The last step reads fields that the middle one
// fills, such as the decoded package key.
ServiceOptions ParseServiceOptions(int argc, char** argv) {
    ServiceOptions options;
    // Options that need converting are first taken as text. An empty string then means the option
    // was not given, and the default in ServiceOptions stays, with no special number needed to
    // mark it.
    std::string port, clockWindow, publicKeyHex, maxConnections, reportsPerAddressHour,
        ticketsPerAddressHour, postgresConnections, keepReportsDays;
    std::vector<std::string> faults, trustedProxies;
    // Static because commandLine keeps pointing at it after this function has returned: ReadFile,
    // LoadKeys and the others still fail through it while the service starts.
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
        .Value("postgres-connections", postgresConnections)
        .Value("keep-reports-days", keepReportsDays)
        .Value("status-token-file", options.statusTokenFile)
        .Value("console-users", options.consoleUsers)
        .Flag("status-token-changes-rollouts", options.statusTokenChangesRollouts)
        .Value("base-url", options.baseUrl)
        .Value("clock-window", clockWindow)
        .Value("max-connections", maxConnections)
        .Value("reports-per-address-hour", reportsPerAddressHour)
        .Value("tickets-per-address-hour", ticketsPerAddressHour)
        .Value("package-public-key", publicKeyHex)
        .Value("answer-key", options.answerKey)
        .Value("delegation", options.delegation)
        .Repeated("fault", faults)
        .Repeated("trusted-proxy", trustedProxies);
    // Parse fills the bound variables and returns the words that belong to no option. The service
    // takes none, so a stray word ends the start instead of being ignored. Nothing below may move
    // above this call, as the strings are still empty before it.
    if (!parser.Parse(argc, argv).empty()) {
        Fail("unexpected arguments (see --help)");
    }
    // One network that cannot be read ends the start, so the list is either complete or the
    // service does not run. The message repeats the text as it was given, which tells the wrong
    // one apart when the option is repeated.
    for (const std::string& cidr : trustedProxies) {
        const auto network = Network::Parse(cidr);
        if (!network) {
            Fail("--trusted-proxy takes a network such as 10.0.0.0/8 or 2001:db8::/32, not " +
                 cidr);
        }
        options.trustedProxies.push_back(*network);
    }
    if (!port.empty()) {
        options.port = static_cast<int>(Number(port, "port"));
    }
    if (!clockWindow.empty()) {
        options.clockWindow = Number(clockWindow, "clock-window");
    }
    if (!maxConnections.empty()) {
        const long count = Number(maxConnections, "max-connections");
        // Checked while the number is still signed: cast to std::size_t first, -1 would become a
        // huge count and pass.
        if (count < 1) {
            Fail("--max-connections takes a number from 1");
        }
        options.maxConnections = static_cast<std::size_t>(count);
    }
    if (!postgresConnections.empty()) {
        const long count = Number(postgresConnections, "postgres-connections");
        // The same order as above, signed check before unsigned cast, here with an upper limit
        // too.
        if (count < 1 || count > 64) {
            Fail("--postgres-connections takes a number from 1 to 64");
        }
        options.postgresConnections = static_cast<std::size_t>(count);
    }
    if (!keepReportsDays.empty()) {
        const long days = Number(keepReportsDays, "keep-reports-days");
        // The upper limit also keeps the value well inside an int, so the cast below loses
        // nothing.
        if (days < 2 || days > 36500) {
            Fail("--keep-reports-days takes a number from 2 to 36500");
        }
        options.keepReportsDays = static_cast<int>(days);
    }
    if (!reportsPerAddressHour.empty()) {
        // Stored before it is checked, which does no harm: a value below 1 ends the program, so no
        // caller gets to see it.
        options.reportsPerAddressHour = Number(reportsPerAddressHour, "reports-per-address-hour");
        if (options.reportsPerAddressHour < 1) {
            Fail("--reports-per-address-hour takes a number from 1");
        }
    }
    if (!ticketsPerAddressHour.empty()) {
        options.ticketsPerAddressHour = Number(ticketsPerAddressHour, "tickets-per-address-hour");
        if (options.ticketsPerAddressHour < 1) {
            Fail("--tickets-per-address-hour takes a number from 1");
        }
    }
    // The condition does the work as well: HexDecode writes the key into options.files while being
    // tested. Without the option the first test stops the rest and the key stays empty, which the
    // --answer-key check further down reads as "no package key". The length is tested apart from
    // the digits, so that hex which is well formed but too short, say 62 digits for 31 bytes, is
    // refused too.
    if (!publicKeyHex.empty() &&
        (!HexDecode(publicKeyHex, options.files.packagePublicKey) ||
         options.files.packagePublicKey.size() != package_signature::kPublicKeyBytes)) {
        Fail(
            "--package-public-key takes the 64 hex digits that autoupdate-package "
            "--generate-key prints");
    }
    // Splits PATH=KIND or PATH=KIND:ARGUMENT. For "/x=delay:5" equals is 2 and colon is 8, so the
    // path is "/x", the kind is the 8 - 2 - 1 = 5 characters from 3 on, "delay", and the argument
    // is "5". The path ends at the first equals sign, so it cannot contain one itself, whereas an
    // argument can.
    for (const std::string& value : faults) {
        const auto equals = value.find('=');
        if (equals == std::string::npos) {
            Fail("--fault takes PATH=FAULT");
        }
        const auto colon = value.find(':', equals);
        const std::string kind = value.substr(
            equals + 1, colon == std::string::npos ? std::string::npos : colon - equals - 1);
        // Only the kind is checked here; the argument is passed on as text, and is empty for a
        // kind given without a colon, such as "drop".
        if (std::find(std::begin(kFaultKinds), std::end(kFaultKinds), kind) ==
            std::end(kFaultKinds)) {
            Fail("--fault: no fault is called \"" + kind + "\" (see --help)");
        }
        // A multimap's emplace puts a new entry after those with the same key, which is what keeps
        // several faults on one path in the order of the command line. A plain map would keep only
        // the first of them.
        options.faults.emplace(
            value.substr(0, equals),
            Fault{kind, colon == std::string::npos ? "" : value.substr(colon + 1)});
    }
    // Tested by emptiness, so an option given with an empty value counts as missing too.
    if (options.cert.empty() || options.key.empty() || options.files.catalogue.empty() ||
        options.files.packages.empty() || options.credentials.empty()) {
        Fail("--cert, --key, --catalogue, --packages and --credentials are required (see --help)");
    }
    // Giving neither is fine: both strings then stay empty, and OpenStore falls back to the SQLite
    // file beside the catalogue.
    if (!options.store.empty() && !options.postgres.empty()) {
        Fail("--store and --postgres name two stores; give one");
    }
    // The first comparison is true when exactly one of the two is given. The second adds that
    // signing answers needs the package key; the reverse does not hold, so --package-public-key
    // may stand alone.
    if (options.answerKey.empty() != options.delegation.empty() ||
        (!options.answerKey.empty() && options.files.packagePublicKey.empty())) {
        Fail("--answer-key and --delegation go together, with --package-public-key");
    }
    return options;
}

// Needs less than the service does: no certificate, keys or packages folder, just the catalogue
// and the store.
StatusOptions ParseStatusOptions(int argc, char** argv) {
    StatusOptions options;
    static CommandLine parser("autoupdate-service status", kUsage);
    commandLine = &parser;
    parser.Value("catalogue", options.catalogue)
        .Value("store", options.store)
        .Value("postgres", options.postgres)
        .Flag("json", options.json);
    // Only the catalogue is demanded. With neither store option given, its folder is also where
    // OpenStore looks for the SQLite file.
    if (!parser.Parse(argc, argv).empty() || options.catalogue.empty()) {
        Fail(
            "status takes --catalogue FILE, and --store FILE or --postgres CONNINFO, and --json "
            "(see --help)");
    }
    return options;
}

// Both stores must be named, the one to copy from and the one to copy to. The SQLite file has no
// default here, since this command takes no catalogue whose folder could supply one.
MoveOptions ParseMoveOptions(int argc, char** argv) {
    MoveOptions options;
    static CommandLine parser("autoupdate-service move-store", kUsage);
    commandLine = &parser;
    parser.Value("store", options.store).Value("postgres", options.postgres);
    if (!parser.Parse(argc, argv).empty() || options.store.empty() || options.postgres.empty()) {
        Fail("move-store takes --store FILE and --postgres CONNINFO (see --help)");
    }
    return options;
}

// Shared by halt, resume and percent, which differ in how many words they take. The command is
// read from argv[0] before the parser is built, because it is part of the name the parser is
// given.
OverrideOptions ParseOverrideOptions(int argc, char** argv) {
    OverrideOptions options;
    options.command = argc > 0 ? argv[0] : "";
    // A static is built once, so the name stays that of the first call; this suits a process that
    // runs a single command.
    static CommandLine parser("autoupdate-service " + options.command, kUsage);
    commandLine = &parser;
    parser.Value("catalogue", options.catalogue)
        .Value("store", options.store)
        .Value("postgres", options.postgres)
        .Value("by", options.by);
    // The words left over once the options are taken, without the command itself: "halt 2.1.0"
    // leaves one, "percent 2.1.0 12.5" leaves two.
    const auto words = parser.Parse(argc, argv);
    // Any command other than "percent" counts as taking the release alone; whether the command is
    // a known one is not decided here.
    const std::size_t expected = options.command == "percent" ? 2 : 1;
    // The exact count is what makes words[0], and words[1] for a percentage, valid to read below.
    if (words.size() != expected || options.catalogue.empty()) {
        Fail(options.command + " takes the release" +
             (expected == 2 ? std::string(" and a percentage") : std::string()) +
             ", --catalogue FILE, and --store FILE or --postgres CONNINFO (see --help)");
    }
    options.release = words[0];
    if (expected == 2) {
        // Read by ReadPercentage rather than Number, since one decimal is allowed: 12.5 is a
        // percentage here. For halt and resume this step is skipped and percent keeps its default
        // of 0.
        const auto percent = ReadPercentage(words[1]);
        if (!percent) {
            Fail("the percentage must be a number from 0 to 100 with at most one decimal, not " +
                 words[1]);
        }
        options.percent = *percent;
    }
    // Tries --by, then the USER variable, then a fixed phrase, so the name is not empty on return.
    // getenv gives null for a variable that is not set, hence the test before looking at its first
    // character; one that is set but empty also falls through to the phrase.
    if (options.by.empty()) {
        const char* user = std::getenv("USER");
        options.by = user != nullptr && *user != '\0' ? user : "the terminal";
    }
    return options;
}

// Goes through the parser of the command line in use, so commandLine must be set: it is null until
// one of the parse functions has run. It is declared as not returning, and callers depend on that
// when they use a value right after checking it.
void Fail(const std::string& message) {
    commandLine->Fail(message);
}

// Opened in binary so that the bytes arrive as they are in the file, line ends included; callers
// that care about those strip them themselves.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Fail("cannot read " + path);
    }
    std::ostringstream content;
    // An empty file sets the fail bit on content, as no character was inserted, but str() still
    // gives an empty string. So an empty file is not an error here; ReadToken and LoadKeys refuse
    // it by their own checks.
    content << file.rdbuf();
    return content.str();
}

std::string ReadToken(const std::string& path) {
    std::string token = ReadFile(path);
    // Cuts after the last character that is not blank: for "abc" and a line end that is position
    // 2, so everything from 3 on goes. With nothing but blanks the search gives npos, and npos + 1
    // wraps to 0, which erases the whole text and leads to the failure below. Blanks at the front
    // or inside stay part of the token.
    token.erase(token.find_last_not_of(" \t\r\n") + 1);
    if (token.empty()) {
        Fail(path + " holds no token");
    }
    return token;
}

// The connection string decides first, so PostgreSQL is used when both stores are named, which the
// status, halt, resume and percent commands do not refuse. postgresConnections plays no part for
// SQLite. The caller owns the store that is returned, and it is never null.
std::unique_ptr<OutcomeStore> OpenStore(const std::string& catalogue, const std::string& sqliteFile,
                                        const std::string& postgres,
                                        std::size_t postgresConnections) {
    std::string problem;
    // Without a file name the default is built from the catalogue's folder:
    // "/srv/up/catalogue.json" gives "/srv/up/outcomes.sqlite". A bare "catalogue.json" has an
    // empty parent path, so the file is then "outcomes.sqlite" in the working directory.
    auto store = !postgres.empty()
                     ? OpenPostgresStore(postgres, problem, postgresConnections)
                     : OpenSqliteStore(!sqliteFile.empty()
                                           ? sqliteFile
                                           : (std::filesystem::path(catalogue).parent_path() /
                                              "outcomes.sqlite")
                                                 .string(),
                                       problem);
    // A null store means that opening failed, and problem then holds the reason, worded to
    // continue the sentence begun here.
    if (!store) {
        Fail("the outcome store " + problem);
    }
    return store;
}

// ReadFile deals with a file that cannot be opened, so the check here is for one that can be read
// but yields no key at all. It ends the program at once, so a caller gets at least one key.
std::map<std::string, std::string> LoadKeys(const std::string& credentials) {
    auto keys = ParseCredentials(ReadFile(credentials));
    if (keys.empty()) {
        Fail(credentials + " holds no \"APPKEY SECRET\" line");
    }
    return keys;
}

}  // namespace update_service
