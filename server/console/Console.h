#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/console/ConsoleAccess.h"
#include "server/console/TokenAttempts.h"
#include "server/http/HttpServer.h"
#include "server/live/LiveService.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// The release console under /console: its pages for a browser, signed in
// with a session cookie; its forms, which change a rollout, from the page's
// own origin only.
class Console {
public:
    using EventLog = std::function<void(const std::string&)>;

    // Everything given outlives this; event is told of every sign-in and
    // every change; failedSignIns counts the failed sign-ins with the other
    // wrong tokens.
    Console(ConsoleAccess access, LiveService& service, OutcomeStore& store,
            TokenAttempts& failedSignIns, EventLog event)
        : access_(std::make_shared<const ConsoleAccess>(std::move(access))),
          service_(service),
          store_(store),
          failedSignIns_(failedSignIns),
          event_(std::move(event)) {}

    // Whether path is the console's.
    static bool Serves(const std::string& path);
    // The answer to a request on one of its paths; it may wait for the store.
    HttpAnswer Serve(const RequestPointer& request) const;
    // Who may sign in from now on (the users file read again): the sessions
    // of those who may not end at their next request.
    void SetAccess(ConsoleAccess access);

private:
    // What a request with the session cookie is signed in as.
    struct Session {
        std::string key;
        std::string user;
    };

    HttpAnswer Route(const HttpRequest& request) const;
    HttpAnswer SignIn(const HttpRequest& request) const;
    HttpAnswer Change(const HttpRequest& request, const Session& session,
                      const std::string& command) const;
    HttpAnswer SignOut(const Session& session) const;
    HttpAnswer Look(const Session& session, std::int64_t now, bool whole) const;

    // The session the request's cookie names; none, or problem, when there
    // is none or the store did not answer.
    std::optional<Session> SessionOf(const HttpRequest& request, std::string& problem) const;

    // Who may sign in now; read by every request, replaced by a reload.
    std::shared_ptr<const ConsoleAccess> Access() const;

    mutable std::mutex accessMutex_;  // guards access_ alone
    std::shared_ptr<const ConsoleAccess> access_;
    LiveService& service_;
    OutcomeStore& store_;
    TokenAttempts& failedSignIns_;
    EventLog event_;
};

}  // namespace update_service
