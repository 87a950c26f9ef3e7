/*
 * Answers the console's requests: sign-in, the status page, and forms that change a release's
 * rollout. Serve answers assets directly and defers everything else to Route, marked as blocking,
 * because sessions and figures come from the store. Route lets a form through only after its
 * origin, its session and its form token have been checked, in that order; sign-in needs only the
 * origin, having no session yet. Who may sign in or change things is read from a replaceable
 * ConsoleAccess, so a new one takes effect with the next request. Successful forms end in a
 * redirect to the console page.
 */
#include "server/console/Console.h"

#include <chrono>

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "server/console/ConsoleAssets.h"
#include "server/console/ConsolePage.h"
#include "server/live/ReleaseStatus.h"
#include "server/live/RolloutInForce.h"

namespace update_service {

namespace {

constexpr char kRoot[] = "/console";
// Serve cuts this prefix off by its sizeof less one for the terminating null, so it must stay an
// array; a pointer would give the wrong length.
constexpr char kAssets[] = "/console/assets/";
// __Host-: the browser keeps it only from this origin, over HTTPS, for
// every path.
constexpr char kCookie[] = "__Host-autoupdate-console";
// Eight hours, 28800 seconds, used both for the session's end in the store and for the cookie's
// Max-Age, so that the two run out together.
constexpr std::int64_t kSessionSeconds = 8 * 3600;
// Used both to make a key and to check the one in a cookie; were the two to differ, no session
// would be found again.
constexpr std::size_t kSessionKeyBytes = 32;
// What each failed sign-in waits before its answer.
constexpr auto kFailedSignInWait = std::chrono::milliseconds(1000);
constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kStoreRetrySeconds[] = "5";
// Nothing but the service's own style sheet and script, no inline script,
// no frame around it.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

std::int64_t SecondsOf(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

HttpAnswer Html(int status, std::string body) {
    HttpAnswer answer = HttpAnswer::Text(status, std::move(body), kHtml);
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

// A 303 makes the browser fetch the console with GET, so reloading the page afterwards does not
// send the form again.
HttpAnswer SeeConsole() {
    HttpAnswer answer = Html(303, "");
    answer.headers.emplace_back("Location", kRoot);
    return answer;
}

HttpAnswer Refused(int status, const std::string& why) {
    return Html(status, "<!DOCTYPE html><title>Refused</title><p>" + EscapeHtml(why) + "</p>\n");
}

HttpAnswer StoreOutOfReach() {
    HttpAnswer answer = Refused(503, "The outcome store did not answer; try again shortly.");
    answer.headers.emplace_back("Retry-After", kStoreRetrySeconds);
    return answer;
}

// A form from a page of this origin: the browser says where it comes from.
bool FromOwnOrigin(const HttpRequest& request) {
    // A missing Origin counts as foreign, and so does "null". The scheme is fixed, so a form from
    // a page loaded over plain HTTP is refused even when the host matches.
    const std::string origin = request.Header("Origin");
    return !origin.empty() && origin == "https://" + request.Header("Host");
}

HttpAnswer WithPolicy(HttpAnswer answer) {
    answer.headers.emplace_back("Content-Security-Policy", kPolicy);
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Not no-referrer: under it a browser posts forms with Origin "null".
    answer.headers.emplace_back("Referrer-Policy", "same-origin");
    answer.headers.emplace_back("X-Frame-Options", "DENY");
    return answer;
}

}  // namespace

bool Console::Serves(const std::string& path) {
    // The slash in the second test keeps out paths that merely begin alike: /console/view is
    // served here, /consoles is not.
    return path == kRoot || path.rfind(std::string(kRoot) + "/", 0) == 0;
}

// The new object is built before the lock is taken, which then covers little more than a pointer
// swap. It is const and replaced whole, so readers never see it half changed.
void Console::SetAccess(ConsoleAccess access) {
    auto replacement = std::make_shared<const ConsoleAccess>(std::move(access));
    const std::lock_guard<std::mutex> lock(accessMutex_);
    access_ = std::move(replacement);
}

// Hands out a shared snapshot: a caller still using it keeps the old object alive while SetAccess
// puts in another. Two calls within one request may therefore see different access.
std::shared_ptr<const ConsoleAccess> Console::Access() const {
    const std::lock_guard<std::mutex> lock(accessMutex_);
    return access_;
}

HttpAnswer Console::Serve(const RequestPointer& request) const {
    if (!Access()->Open()) {
        return HttpAnswer::Text(404, "");
    }
    const std::string& path = request->path;
    if (request->method == "GET" && path.rfind(kAssets, 0) == 0) {
        const std::string name = path.substr(sizeof(kAssets) - 1);
        const EmbeddedFile* asset = FindConsoleAsset(name);
        if (asset == nullptr) {
            return WithPolicy(HttpAnswer::Text(404, ""));
        }
        HttpAnswer answer = HttpAnswer::Text(
            200, std::string(reinterpret_cast<const char*>(asset->bytes), asset->size),
            ConsoleAssetType(name));
        // no-cache lets the browser keep the asset but makes it ask again before each use, so a
        // changed script or style sheet is picked up.
        answer.headers.emplace_back("Cache-Control", "no-cache");
        return WithPolicy(std::move(answer));
    }
    HttpAnswer answer = HttpAnswer::Text(404, "");
    answer.blocks = true;  // the store
    // The closure copies the request pointer, because it runs after Serve has returned. It holds
    // this as a bare pointer, so the Console must outlive the answers still pending.
    answer.next = [this, request] { return WithPolicy(Route(*request)); };
    return answer;
}

HttpAnswer Console::Route(const HttpRequest& request) const {
    const std::string& path = request.path;
    const bool post = request.method == "POST";
    if (!post && request.method != "GET") {
        return Refused(405, "Only GET and POST.");
    }
    if (post && !FromOwnOrigin(request)) {
        event_("console: refused a form from another origin (" + request.Header("Origin") +
               ") from " + request.remote);
        return Refused(403, "A form from another origin is refused.");
    }
    if (post && path == "/console/sign-in") {
        return SignIn(request);
    }
    std::string problem;
    // An empty result has two meanings: with problem empty nobody is signed in, with problem
    // filled the store failed. The second is answered with 503, so that an outage does not look
    // like being signed out.
    const auto session = SessionOf(request, problem);
    if (!problem.empty()) {
        return StoreOutOfReach();
    }
    // The time of arrival, not of this step, which may run later.
    const std::int64_t now = SecondsOf(request.arrived);
    if (!post && path == kRoot) {
        return session ? Look(*session, now, true) : Html(200, SignInPage(""));
    }
    // Only the main part of the page, for a page already loaded; without a session it answers 401
    // rather than the sign-in form, which belongs to a whole page.
    if (!post && path == "/console/view") {
        return session ? Look(*session, now, false) : Refused(401, "Sign in again.");
    }
    if (!post) {
        return Refused(404, "Nothing here.");
    }
    if (!session) {
        return Refused(401, "Sign in first.");
    }
    const auto form = DecodeForm(request.body);
    const auto token = form.find("form_token");
    // The token is derived from the session's key, so one taken from another session does not fit.
    // The comparison takes the same time wherever the difference lies, giving no hint of how much
    // was right.
    if (token == form.end() ||
        !EqualInConstantTime(ConsoleAccess::FormTokenOf(session->key), token->second)) {
        event_("console: refused a form without its session's token, from " + request.remote);
        return Refused(403, "The form's token is missing or wrong; load the page again.");
    }
    if (path == "/console/sign-out") {
        return SignOut(*session);
    }
    const std::string command = path.substr(std::string(kRoot).size() + 1);
    if (!IsRolloutCommand(command)) {
        return Refused(404, "Nothing here.");
    }
    return Change(request, *session, command);
}

HttpAnswer Console::SignIn(const HttpRequest& request) const {
    const std::int64_t now = SecondsOf(request.arrived);
    std::int64_t retryAfter = 0;
    // Asked before the token is looked at, so while an address is held back even a valid token is
    // refused.
    if (!failedSignIns_.MayTry(request.remote, now, &retryAfter)) {
        // The text rounds up to whole minutes, the header keeps the seconds: 150 gives "3 minutes"
        // and Retry-After 150, and anything under 60 gives 1, never 0.
        HttpAnswer refused =
            Html(429, SignInPage("Too many failed sign-ins from this address; try again in " +
                                 std::to_string(retryAfter / 60 + 1) + " minutes."));
        refused.headers.emplace_back("Retry-After", std::to_string(retryAfter));
        return refused;
    }
    const auto form = DecodeForm(request.body);
    const auto token = form.find("token");
    const auto user = Access()->UserOf(token != form.end() ? token->second : "");
    if (!user) {
        // Counted before the wait begins, so attempts sent side by side count at once.
        failedSignIns_.Failed(request.remote, now);
        event_("console: a failed sign-in from " + request.remote);
        // Answered a while later, without holding a worker meanwhile.
        HttpAnswer later;
        later.wait = kFailedSignInWait;
        // This answer is made after Serve's own closure has finished, so it has to add the policy
        // headers itself.
        later.next = [] {
            return WithPolicy(Html(401, SignInPage("That token does not sign in.")));
        };
        return later;
    }
    const std::string key = RandomHex(kSessionKeyBytes);
    std::string problem;
    // An empty key means that no random bytes were to be had and is answered like a store failure.
    // The cookie is sent only once the session is stored, so no browser gets a key that the store
    // never took.
    if (key.empty() || !store_.AddSession(key, *user, now, now + kSessionSeconds, problem)) {
        return StoreOutOfReach();
    }
    event_("console: " + *user + " signed in from " + request.remote);
    HttpAnswer answer = SeeConsole();
    // The __Host- prefix obliges the cookie to have Secure and Path=/ and no Domain; browsers drop
    // it otherwise. HttpOnly hides the key from scripts, and SameSite=Strict keeps it off requests
    // that other sites start.
    answer.headers.emplace_back(
        "Set-Cookie", std::string(kCookie) + "=" + key + "; Path=/; Max-Age=" +
                          std::to_string(kSessionSeconds) + "; Secure; HttpOnly; SameSite=Strict");
    return answer;
}

HttpAnswer Console::SignOut(const Session& session) const {
    std::string problem;
    // The store comes first: if it fails, the browser keeps its cookie and the user can sign out
    // again, instead of leaving behind a live session that nobody holds.
    if (!store_.EndSession(session.key, problem)) {
        return StoreOutOfReach();
    }
    event_("console: " + session.user + " signed out");
    HttpAnswer answer = SeeConsole();
    // Max-Age=0 deletes the cookie; name and path must match those set at sign-in for it to be the
    // same one.
    answer.headers.emplace_back("Set-Cookie", std::string(kCookie) +
                                                  "=; Path=/; Max-Age=0; Secure; HttpOnly; "
                                                  "SameSite=Strict");
    return answer;
}

HttpAnswer Console::Change(const HttpRequest& request, const Session& session,
                           const std::string& command) const {
    // Checked here as well as in the page, since a form can be posted without the page having
    // offered it.
    if (!Access()->MayChange(session.user)) {
        event_("console: refused " + command + " by the status token, which may only look");
        return Refused(403,
                       "The status token may look, not change a rollout; sign in with a "
                       "token of your own.");
    }
    const auto form = DecodeForm(request.body);
    const auto release = form.find("release");
    const Catalogue catalogue = service_.CurrentCatalogue();
    if (release == form.end() ||
        std::none_of(catalogue.releases.begin(), catalogue.releases.end(),
                     [&](const Release& r) { return r.version == release->second; })) {
        return Refused(400, "The catalogue has no such release.");
    }
    // The percentage stays 0 for commands other than percent.
    RolloutCommand rollout{command, 0};
    if (command == "percent") {
        const auto percent = form.find("percent");
        const auto value = ReadPercentage(percent != form.end() ? percent->second : "");
        // Tests whether a number was read, not whether it is zero: 0 is a valid percentage.
        if (!value) {
            return Refused(400,
                           "The percentage is a number from 0 to 100, with at most one decimal.");
        }
        rollout.percent = *value;
    }
    std::string problem;
    if (!OverrideRollout(store_, release->second, rollout, session.user, SecondsOf(request.arrived),
                         problem)) {
        return StoreOutOfReach();
    }
    event_("console: " + session.user + " did " + command + " on release " + release->second);
    // In force here at once; the other instances take it from the store.
    std::vector<std::string> taken;
    // The change is already stored by now, so a failed refresh only leaves out the log lines and
    // the user is still sent back to the console.
    if (service_.RefreshHalts(problem, &taken)) {
        for (const std::string& line : taken) {
            event_(line);
        }
    }
    return SeeConsole();
}

HttpAnswer Console::Look(const Session& session, std::int64_t now, bool whole) const {
    ConsoleView view;
    view.now = now;
    view.user = session.user;
    view.formToken = ConsoleAccess::FormTokenOf(session.key);
    view.mayChange = Access()->MayChange(session.user);
    view.catalogue = service_.CurrentCatalogue();
    std::string problem;
    view.releases = StatusOf(view.catalogue, store_, now, problem);
    // The current hour is one of those charted, so the count starts one hour fewer back: a chart
    // of 24 hours would begin 23 hours ago.
    view.hourly = store_.CountByHour(now - (kChartHours - 1) * kHour, problem);
    view.fleet = store_.Fleet(problem);
    // One check covers the three reads above; a failure gives 503 rather than a page with some of
    // its figures missing.
    if (!problem.empty()) {
        return StoreOutOfReach();
    }
    return Html(200, whole ? ConsolePage(view) : ConsoleMain(view));
}

std::optional<Console::Session> Console::SessionOf(const HttpRequest& request,
                                                   std::string& problem) const {
    const std::string key = CookieValue(request.Header("Cookie"), kCookie);
    // A missing or malformed cookie ends here, without a query to the store.
    if (!IsLowercaseHex(key, kSessionKeyBytes)) {
        return std::nullopt;
    }
    const auto user = store_.FindSession(key, SecondsOf(request.arrived), problem);
    if (!user) {
        return std::nullopt;
    }
    // Asked on every request, because a session in the store outlasts its user's removal. If
    // ending it fails, problem is set and Route answers 503; the user is not let in either way.
    if (!Access()->Knows(*user)) {
        // Removed from the users file: signed out everywhere, at once.
        if (store_.EndSession(key, problem)) {
            event_("console: the session of " + *user + " ended, who may no longer sign in");
        }
        return std::nullopt;
    }
    return Session{key, *user};
}

}  // namespace update_service
