/*
 * Works out the rollout that applies to a release, and turns a release manager's command into the
 * override kept for it. IsRolloutCommand and ReadPercentage vet the words of a command;
 * OverrideRollout merges it into the stored override, which LayOver later applies.
 */
#include "server/live/RolloutInForce.h"

#include <algorithm>

namespace update_service {

void LayOver(Rollout& rollout, bool haltedByItself, const RolloutOverride* override) {
    rollout.halted = rollout.halted || haltedByItself;
    if (override == nullptr) {
        return;
    }
    // None leaves a halt standing, so a percentage alone does not resume a halted release.
    if (override->halt != RolloutOverride::Halt::None) {
        rollout.halted = override->halt == RolloutOverride::Halt::Halted;
    }
    // Tests whether a percentage is present, not its value: 0 replaces the waves too.
    if (override->percent) {
        rollout.waves = {{0, *override->percent}};
    }
}

bool IsRolloutCommand(const std::string& name) {
    return name == "halt" || name == "resume" || name == "percent";
}

std::optional<double> ReadPercentage(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string tenths = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Three digits at most keep stoi in range. "12.5" splits into "12" and "5"; "5." and ".5" are
    // refused, and "100.1" fails the check on value below.
    if (whole.empty() || whole.size() > 3 || !digits(whole) ||
        (point != std::string::npos && (tenths.size() != 1 || !digits(tenths)))) {
        return std::nullopt;
    }
    const double value = std::stoi(whole) + (tenths.empty() ? 0 : (tenths[0] - '0') / 10.0);
    if (value > 100) {
        return std::nullopt;
    }
    return value;
}

bool OverrideRollout(OutcomeStore& store, const std::string& release, const RolloutCommand& command,
                     const std::string& by, std::int64_t at, std::string& problem) {
    auto overrides = store.Overrides(problem);
    if (!problem.empty()) {
        return false;
    }
    // Starts from the stored override, or a blank one, so a halt after "percent 20" keeps the 20.
    RolloutOverride& value = overrides[release];
    if (command.name == "percent") {
        value.percent = command.percent;
    } else {
        // Any name but "percent" and "halt" counts as a resume, so callers check it with
        // IsRolloutCommand first.
        value.halt =
            command.name == "halt" ? RolloutOverride::Halt::Halted : RolloutOverride::Halt::Resumed;
    }
    value.at = at;
    value.by = by;
    return store.SetOverride(release, value, problem);
}

}  // namespace update_service
