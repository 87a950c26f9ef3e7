/*
 * Keeps the update service that requests are answered from in step with the catalogue files, the
 * halts and the manual overrides. Load, RefreshHalts and Judge each change one of these inputs
 * under mutex_ and then call PublishLocked, which builds a new immutable UpdateService and swaps
 * it in. Store calls are made without holding mutex_, so a slow database does not hold up Current.
 * Offer counts have a mutex of their own and gather in memory until FlushOffers writes them.
 */
#include "server/live/LiveService.h"

#include <algorithm>
#include <cstdio>

#include "server/live/RolloutInForce.h"

namespace update_service {

namespace {

// Why the rule halted a release, for the log and the status.
std::string HaltReason(const Rollout::HaltRule& rule, const InstallationCounts& count) {
    // snprintf cuts a longer text to fit, so the reason is at most 255 characters.
    char why[256];
    const auto number = [](std::int64_t n) { return static_cast<long long>(n); };
    if (rule.byNetwork) {
        std::snprintf(why, sizeof(why),
                      "%lld of %lld installations, in %lld of %lld networks, report a failed "
                      "package or a failed first start: %.1f %% weighed per network, more than "
                      "%g %%",
                      number(count.failed), number(count.reports), number(count.failingNetworks),
                      number(count.networks), rule.FailingPercent(count), rule.failedPercent);
    } else {
        std::snprintf(why, sizeof(why),
                      "%lld of %lld installations report a failed package or a failed first "
                      "start, more than %g %%",
                      number(count.failed), number(count.reports), rule.failedPercent);
    }
    return why;
}

}  // namespace

LiveService::LiveService(CatalogueFiles files, std::map<std::string, std::string> keys,
                         std::int64_t clockWindow, std::string baseUrl, OutcomeStore& store)
    : files_(std::move(files)),
      keys_(std::move(keys)),
      clockWindow_(clockWindow),
      baseUrl_(std::move(baseUrl)),
      store_(store) {}

std::optional<std::string> LiveService::Load() {
    std::string problem;
    // The files are read before the lock is taken, and a failure returns before anything is
    // changed: the catalogue loaded earlier stays in force, and readAt_ keeps its time.
    auto catalogue = LoadCatalogue(files_, problem);
    if (!catalogue) {
        return problem;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = std::move(*catalogue);
    readAt_ = std::chrono::steady_clock::now();
    PublishLocked();
    return std::nullopt;
}

std::chrono::steady_clock::time_point LiveService::CatalogueReadAt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readAt_;
}

bool LiveService::RefreshHalts(std::string& problem, std::vector<std::string>* taken) {
    const auto halts = store_.Halts(problem);
    // The overrides are asked for only when the halts were read. If either read leaves a problem,
    // nothing is taken over, so halts and overrides change together.
    const auto overrides = problem.empty() ? store_.Overrides(problem) : overrides_;
    if (!problem.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = false;
    for (const auto& [release, halt] : halts) {
        // The emplace stands left of || so that it runs for every halt, even once changed is true.
        // A release already in halts_ keeps its first reason.
        changed = halts_.emplace(release, halt.why).second || changed;
    }
    const auto same = [](const RolloutOverride& a, const RolloutOverride& b) {
        return a.halt == b.halt && a.percent == b.percent && a.at == b.at && a.by == b.by;
    };
    std::vector<std::string> releases;
    for (const auto& [release, value] : overrides) {
        const auto known = overrides_.find(release);
        if (known == overrides_.end() || !same(known->second, value)) {
            releases.push_back(release);
        }
    }
    // The loop above finds new and altered overrides; the sizes differ when one was only removed.
    // One removed and another added leaves the sizes equal, but then releases is not empty.
    if (!releases.empty() || overrides.size() != overrides_.size()) {
        overrides_ = overrides;
        changed = true;
    }
    if (changed) {
        PublishLocked();
    }
    // Runs after PublishLocked, so halted shows the state with the new override laid over. An
    // override for a release the catalogue lacks gives no line.
    for (const std::string& release : releases) {
        for (const Release& inForce : catalogue_.releases) {
            if (taken != nullptr && inForce.version == release) {
                taken->push_back("rollout override taken: release " + release + " now " +
                                 (inForce.rollout.halted ? "halted" : "offered") + ", by " +
                                 overrides_[release].by);
            }
        }
    }
    return true;
}

std::shared_ptr<const UpdateService> LiveService::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller shares ownership, so a request keeps the service it began with even if another is
    // published meanwhile.
    return current_;
}

std::optional<std::string> LiveService::Judge(const std::string& release,
                                              const InstallationCounts& counts, std::int64_t now) {
    // A copy of the rule, so that it can be weighed and the store written after the lock is
    // released. It stays empty for a release that is unknown, already halted or resumed by hand,
    // and Judge then returns nothing.
    std::optional<Rollout::HaltRule> rule;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A release resumed by hand is the release manager's: its halt rule
        // no longer speaks for it.
        const auto override = overrides_.find(release);
        const bool resumed =
            override != overrides_.end() && override->second.halt == RolloutOverride::Halt::Resumed;
        for (const Release& known : catalogue_.releases) {
            if (known.version == release && !known.rollout.halted && !resumed) {
                rule = known.rollout.haltWhen;
            }
        }
    }
    if (!rule) {
        return std::nullopt;
    }
    if (!rule->Exceeded(counts)) {
        return std::nullopt;
    }
    const std::string why = HaltReason(*rule, counts);
    std::string problem;
    // The store comes first: if it refuses, halts_ is untouched, the release stays offered, and a
    // later call can try again. The text returned tells of either outcome.
    if (!store_.Halt(release, now, why, problem)) {
        return "release " + release + " should halt (" + why +
               "), but the store did not take it: " + problem;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        halts_.emplace(release, why);
        PublishLocked();
    }
    return "release " + release + " halted by itself: " + why;
}

void LiveService::CountOffer(const std::string& release) {
    std::lock_guard<std::mutex> lock(offersMutex_);
    ++offers_[release];
}

bool LiveService::FlushOffers(std::int64_t now, std::string& problem) {
    std::map<std::string, std::int64_t> offers;
    {
        std::lock_guard<std::mutex> lock(offersMutex_);
        // The swap empties offers_ in one step, so CountOffer waits only for that and not for the
        // store.
        offers.swap(offers_);
    }
    if (offers.empty() || store_.AddOffers(offers, now, problem)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(offersMutex_);
    for (const auto& [release, count] : offers) {
        // Added rather than assigned, since offers may have been counted during the failed write:
        // 5 taken out and 2 new ones make 7.
        offers_[release] += count;
    }
    return false;
}

Catalogue LiveService::CurrentCatalogue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return catalogue_;
}

// The caller must hold mutex_. Each time it starts again from read_, the catalogue as loaded, so
// an override that was withdrawn leaves no trace in catalogue_.
void LiveService::PublishLocked() {
    catalogue_ = read_;
    for (Release& release : catalogue_.releases) {
        const auto override = overrides_.find(release.version);
        LayOver(release.rollout, halts_.count(release.version) != 0,
                override != overrides_.end() ? &override->second : nullptr);
    }
    // A new object is built instead of altering the old one, which other threads may still be
    // reading through Current.
    current_ = std::make_shared<const UpdateService>(catalogue_, keys_, clockWindow_, baseUrl_);
}

}  // namespace update_service
