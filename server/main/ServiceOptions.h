#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "server/catalogue/CatalogueFiles.h"
#include "server/http/ClientAddress.h"
#include "server/store/OutcomeStore.h"

// The service's command lines, and what they name, read at start. A wrong
// command line or a file that cannot be read ends the program with exit code
// 2 and a one-line message on standard error.
namespace update_service {

// How the service misbehaves on a path, when told to (--fault).
struct Fault {
    std::string kind;
    std::string argument;
};

struct ServiceOptions {
    std::string cert, key, credentials, portFile, baseUrl, store, postgres, statusTokenFile;
    std::string consoleUsers;  // "NAME SHA256-OF-TOKEN" lines
    // Whether the status token may change rollouts in the console, as the
    // users may; by default it may only look.
    bool statusTokenChangesRollouts = false;
    std::string answerKey, delegation;  // both or neither
    CatalogueFiles files;
    std::string host = "127.0.0.1";
    int port = 8443;
    long clockWindow = 300;
    std::size_t maxConnections = 10000;
    std::size_t postgresConnections = kDefaultPostgresConnections;
    // How long the store keeps each report and its ticket; the counts stay.
    int keepReportsDays = 30;
    // Outcome reports taken from one address in an hour: enough for a
    // company's NAT, which can hold thousands of machines that each report
    // a few times a day.
    long reportsPerAddressHour = 20000;
    // Report tickets handed out to one address in an hour, each with an
    // answer that offers a release: an office's NAT, a thousand machines
    // each starting the client a couple of times an hour, and no more, so
    // that a copy of the credentials cannot buy a ticket per forged report
    // without end.
    long ticketsPerAddressHour = 2000;
    std::multimap<std::string, Fault> faults;  // in the order given for a path
    // The load balancers whose word on the client's address is taken.
    std::vector<Network> trustedProxies;
};

// autoupdate-service [options]
ServiceOptions ParseServiceOptions(int argc, char** argv);

// autoupdate-service status [options], from argv[0] = "status" on.
struct StatusOptions {
    std::string catalogue, store, postgres;
    bool json = false;
};
StatusOptions ParseStatusOptions(int argc, char** argv);

// autoupdate-service move-store --store FILE --postgres CONNINFO
struct MoveOptions {
    std::string store, postgres;
};
MoveOptions ParseMoveOptions(int argc, char** argv);

// autoupdate-service halt|resume RELEASE, percent RELEASE PERCENT: a
// release manager's override of the catalogue's rollout.
struct OverrideOptions {
    std::string command;  // "halt", "resume" or "percent"
    std::string catalogue, store, postgres;
    std::string by;  // who: --by, else the user's name
    std::string release;
    double percent = 0;
};
OverrideOptions ParseOverrideOptions(int argc, char** argv);

// Ends the program as a wrong command line does, with message.
[[noreturn]] void Fail(const std::string& message);

std::string ReadFile(const std::string& path);
// A token from its file, without the line end; a file that holds none fails.
std::string ReadToken(const std::string& path);
// The service's keys from the credentials file; a file that holds none fails.
std::map<std::string, std::string> LoadKeys(const std::string& credentials);
// The outcome store: PostgreSQL when a connection string is given, else the
// SQLite file, by default beside the catalogue; one that cannot be opened
// fails. A command of the terminal needs one connection to PostgreSQL.
std::unique_ptr<OutcomeStore> OpenStore(const std::string& catalogue, const std::string& sqliteFile,
                                        const std::string& postgres,
                                        std::size_t postgresConnections = 1);

}  // namespace update_service
