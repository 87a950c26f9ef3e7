#pragma once

#include <optional>
#include <string>

#include "server/answers/AnswerSigner.h"
#include "server/answers/ReportTickets.h"
#include "server/answers/UpdateService.h"
#include "server/console/Console.h"
#include "server/http/AddressQuota.h"
#include "server/http/HttpServer.h"
#include "server/live/LiveService.h"
#include "server/main/FaultInjection.h"
#include "server/main/ServiceLog.h"
#include "server/main/ServiceMetrics.h"
#include "server/main/ServiceOptions.h"
#include "server/main/StoreContact.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// What the service answers on each path, faults first.
class Routes {
public:
    // Everything given outlives this; signer is null when answers go
    // unsigned; failedTokens counts the wrong status tokens with the
    // console's failed sign-ins; storeContact tells whether the store
    // answers, for the readiness answer; metrics hears of each report the
    // store keeps, and is shown with what server says of its workers.
    Routes(const ServiceOptions& options, LiveService& service, OutcomeStore& store,
           std::string statusToken, const AnswerSigner* signer, const Console& console,
           TokenAttempts& failedTokens, ServiceLog& log, const StoreContact& storeContact,
           ServiceMetrics& metrics, const HttpServer& server)
        : options_(options),
          faults_(options),
          service_(service),
          store_(store),
          statusToken_(std::move(statusToken)),
          signer_(signer),
          tickets_(signer != nullptr ? std::optional<ReportTickets>(signer->TicketSecret())
                                     : std::nullopt),
          quota_(options.reportsPerAddressHour),
          ticketQuota_(options.ticketsPerAddressHour),
          console_(console),
          failedTokens_(failedTokens),
          log_(log),
          storeContact_(storeContact),
          metrics_(metrics),
          server_(server) {}

    HttpAnswer Serve(const RequestPointer& request) const;

private:
    HttpAnswer Route(const RequestPointer& request) const;
    HttpAnswer Update(const HttpRequest& request) const;
    HttpAnswer Report(const HttpRequest& request) const;
    HttpAnswer Status(const HttpRequest& request) const;
    HttpAnswer Readiness() const;
    HttpAnswer Metrics(const HttpRequest& request) const;
    // The refusal of a request without the status token; none with it.
    std::optional<HttpAnswer> RefuseWithoutToken(const HttpRequest& request) const;
    bool Keep(const ReceivedReport& report, std::string& problem,
              std::optional<OutcomeStore::ReportCount>& counts) const;

    // What the query's headers say of its updater; a place that is not one
    // counts as none.
    static QueryTraits TraitsOf(const HttpRequest& request);

    const ServiceOptions& options_;
    const FaultInjection faults_;
    LiveService& service_;
    OutcomeStore& store_;
    const std::string statusToken_;
    const AnswerSigner* signer_;
    // Signed answers hand out report tickets, and then a report needs one.
    const std::optional<ReportTickets> tickets_;
    // Counts as requests come, from any thread; it locks itself.
    mutable AddressQuota quota_;
    mutable AddressQuota ticketQuota_;
    const Console& console_;
    TokenAttempts& failedTokens_;
    ServiceLog& log_;
    const StoreContact& storeContact_;
    ServiceMetrics& metrics_;
    const HttpServer& server_;
};

}  // namespace update_service
