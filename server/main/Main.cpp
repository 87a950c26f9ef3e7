// autoupdate-service: a reference update service for trying and testing the
// updater. It answers the clock and update requests over HTTPS from a release
// catalogue, checks the signed form, serves the package files under
// /update/, and can be told to misbehave per request path. It checks at start
// that everything it serves is there, and logs why it refuses a query.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "server/answers/AnswerSigner.h"
#include "server/console/Console.h"
#include "server/http/HttpServer.h"
#include "server/live/LiveService.h"
#include "server/live/ReleaseStatus.h"
#include "server/live/RolloutInForce.h"
#include "server/main/CatalogueWatcher.h"
#include "server/main/Routes.h"
#include "server/main/ServiceLog.h"
#include "server/main/ServiceMetrics.h"
#include "server/main/ServiceOptions.h"
#include "server/main/StorePruner.h"
#include "server/main/StoreWatcher.h"
#include "server/store/StoreMove.h"

using namespace update_service;

namespace {

// An update query is a short form; anything much longer is refused.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// Wrong tokens (a status request's, a console sign-in's) an address may give
// in an hour.
constexpr std::size_t kFailedTokensPerHour = 10;
// A report waits on a worker while its batch commits: enough of them that
// the next batch gathers what arrives meanwhile, and not so many that a
// store that stalls holds more than the server lets wait anyway.
constexpr unsigned kStoreWorkers = 128;

// The catalogue at path, for the terminal's commands; one that cannot be
// read ends the program, saying why.
Catalogue ReadCatalogue(const std::string& path) {
    std::string problem;
    auto parsed = ParseCatalogue(ReadFile(path), problem);
    if (!parsed) {
        Fail(path + ": " + problem);
    }
    return std::move(*parsed);
}

// autoupdate-service status: each release's rollout and outcomes, from the
// catalogue and the store, on standard output.
int RunStatus(int argc, char** argv) {
    const StatusOptions options = ParseStatusOptions(argc, argv);
    const Catalogue parsed = ReadCatalogue(options.catalogue);
    std::string problem;
    const auto opened = OpenStore(options.catalogue, options.store, options.postgres);
    const auto releases = StatusOf(parsed, *opened, Now(), problem);
    if (!problem.empty()) {
        Fail("the outcome store: " + problem);
    }
    std::cout << (options.json ? StatusJson(releases) : StatusText(releases));
    return 0;
}

// autoupdate-service move-store: a SQLite store into an empty PostgreSQL one.
int RunMove(int argc, char** argv) {
    const MoveOptions options = ParseMoveOptions(argc, argv);
    std::string said, problem;
    if (!MoveSqliteStoreToPostgres(options.store, options.postgres, said, problem)) {
        std::cerr << "autoupdate-service move-store: " << problem << ", nothing moved" << std::endl;
        return 1;
    }
    std::cout << said << std::endl;
    return 0;
}

// autoupdate-service halt|resume|percent: the release manager's word on a
// rollout, kept in the store; prints the release's status line after it.
int RunOverride(int argc, char** argv) {
    const OverrideOptions options = ParseOverrideOptions(argc, argv);
    const Catalogue parsed = ReadCatalogue(options.catalogue);
    if (std::none_of(parsed.releases.begin(), parsed.releases.end(),
                     [&](const Release& release) { return release.version == options.release; })) {
        Fail("the catalogue has no release " + options.release);
    }
    const auto opened = OpenStore(options.catalogue, options.store, options.postgres);
    std::string problem;
    if (!OverrideRollout(*opened, options.release, {options.command, options.percent}, options.by,
                         Now(), problem)) {
        Fail("the outcome store: " + problem);
    }
    for (const ReleaseStatus& status : StatusOf(parsed, *opened, Now(), problem)) {
        if (status.version == options.release) {
            std::cout << "release " << status.version << ": " << status.rollout << "\n";
        }
    }
    return 0;
}

// The online key and its delegation, when answers are signed.
std::optional<AnswerSigner> LoadAnswerSigner(const ServiceOptions& options) {
    if (options.answerKey.empty()) {
        return std::nullopt;
    }
    std::string problem;
    auto key = SigningKey::Load(options.answerKey, problem);
    if (!key) {
        Fail(problem);
    }
    auto signer = AnswerSigner::Make(std::move(*key), ReadFile(options.delegation),
                                     options.files.packagePublicKey, Now(), problem);
    if (!signer) {
        Fail(options.delegation + ": " + problem);
    }
    return signer;
}

// Those who may sign in to the console by name; none without the file.
std::vector<ConsoleUser> LoadConsoleUsers(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::string problem;
    auto users = ParseConsoleUsers(ReadFile(path), problem);
    if (!users) {
        Fail(path + ": " + problem);
    }
    return std::move(*users);
}

// The users file read again, as the catalogue is: one that cannot be read
// leaves those in force.
void ReloadConsoleUsers(const ServiceOptions& options, const std::string& statusToken,
                        Console& console, ServiceLog& log) {
    if (options.consoleUsers.empty()) {
        return;
    }
    std::ifstream file(options.consoleUsers, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string problem;
    auto users = file ? ParseConsoleUsers(text.str(), problem) : std::nullopt;
    if (!users) {
        log.Event("console users refused, those in force stay: " +
                  (file ? problem : "cannot read " + options.consoleUsers));
        return;
    }
    console.SetAccess(
        ConsoleAccess(statusToken, std::move(*users), options.statusTokenChangesRollouts));
}

}  // namespace

int main(int argc, char** argv) {
    // A peer that closes with data unread must cost its connection, not the
    // process: every write then fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::string(argv[1]) == "status") {
        return RunStatus(argc - 1, argv + 1);
    }
    if (argc > 1 && IsRolloutCommand(argv[1])) {
        return RunOverride(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "move-store") {
        return RunMove(argc - 1, argv + 1);
    }
    CatalogueWatcher::CatchReloadSignal();
    const ServiceOptions options = ParseServiceOptions(argc, argv);

    // One line per request, once answered: when it arrived, the client, the
    // request, status, bytes, User-Agent, how long the answer took, and for
    // an update query its outcome code and why it was refused.
    ServiceLog log;
    ServiceMetrics metrics;
    const auto logLine = [&log, &metrics](const HttpRequest& request, const HttpAnswer& answer,
                                          std::uint64_t bytes, std::chrono::duration<double> took) {
        metrics.Answered(request.path, answer.status, took.count());
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.3fs", took.count());
        log.Write(Timestamp(request.arrived) + " " + request.remote + " " + request.method + " " +
                  request.path + " " + std::to_string(answer.status) + " " + std::to_string(bytes) +
                  " \"" + request.Header("User-Agent") + "\" " + seconds +
                  (answer.note.empty() ? "" : " " + answer.note));
    };
    std::unique_ptr<Routes> routes;  // set before the server runs
    HttpServerOptions serverOptions;
    serverOptions.certificate = options.cert;
    serverOptions.key = options.key;
    serverOptions.host = options.host;
    serverOptions.port = options.port;
    serverOptions.maxBodyBytes = kMaxRequestBytes;
    serverOptions.maxConnections = options.maxConnections;
    serverOptions.trustedProxies = options.trustedProxies;
    serverOptions.workers = kStoreWorkers;
    HttpServer server(
        serverOptions, [&routes](const RequestPointer& request) { return routes->Serve(request); },
        logLine);
    if (const auto problem = server.Bind()) {
        Fail(*problem);
    }
    const int port = server.port();
    const std::string baseUrl = options.baseUrl.empty()
                                    ? "https://" + options.host + ":" + std::to_string(port)
                                    : options.baseUrl;
    const auto store = OpenStore(options.files.catalogue, options.store, options.postgres,
                                 options.postgresConnections);
    LiveService service(options.files, LoadKeys(options.credentials), options.clockWindow, baseUrl,
                        *store);
    std::string storeProblem;
    if (const auto problem = service.Load()) {
        Fail(*problem);
    }
    if (!service.RefreshHalts(storeProblem)) {
        Fail("the outcome store: " + storeProblem);
    }
    // Reports that wait on a locked store are answered 503 once stopping.
    server.OnStop([&store] { store->Interrupt(); });
    const auto signer = LoadAnswerSigner(options);
    const std::string statusToken =
        options.statusTokenFile.empty() ? "" : ReadToken(options.statusTokenFile);
    // One count of wrong tokens for every door a token opens, on every
    // instance of the store.
    TokenAttempts failedTokens(*store, kFailedTokensPerHour);
    Console console(ConsoleAccess(statusToken, LoadConsoleUsers(options.consoleUsers),
                                  options.statusTokenChangesRollouts),
                    service, *store, failedTokens,
                    [&log](const std::string& line) { log.Event(line); });
    StoreContact storeContact;
    routes =
        std::make_unique<Routes>(options, service, *store, statusToken, signer ? &*signer : nullptr,
                                 console, failedTokens, log, storeContact, metrics, server);

    if (!options.portFile.empty()) {
        std::ofstream(options.portFile) << port << "\n";
    }
    std::cout << "autoupdate-service: listening on https://" << options.host << ":" << port
              << std::endl;
    {
        StoreWatcher storeWatcher(service, log, storeContact);
        StorePruner storePruner(*store, log, options.keepReportsDays);
        CatalogueWatcher watcher(service, options.files.catalogue, log,
                                 [&] { ReloadConsoleUsers(options, statusToken, console, log); });
        server.Run();
    }
    return 0;
}
