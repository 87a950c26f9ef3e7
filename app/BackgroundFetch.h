#pragma once

class UpdateContext;

// How a run goes on with a release on offer when the deployment fetches
// releases in the background (Deployment::backgroundFetch).
enum class StagedOffer {
    // As without background fetches: the prompt, then the download window.
    Foreground,
    // The stage holds the release whole: the prompt and the download
    // window, which installs from the stage instead of fetching.
    FromStage,
    // The client starts now, and the release is fetched into the stage
    // once nothing of the updater shows.
    InBackground,
    // Another run is fetching into the stage: the client starts now, and
    // that fetch is left to finish.
    LeftToOtherRun,
};

// Decides, and logs why. For FromStage and InBackground the stage is
// claimed into context.stage; a stage of another release is deleted.
StagedOffer PlanStagedOffer(UpdateContext& context);

// A usable answer offered no release to fetch: a stage left from before
// (its release halted, superseded, expired) is deleted, never installed.
void ForgetUnofferedStage(UpdateContext& context);

// Fetches the release on offer into context.stage, with nobody waiting:
// the install directory is given up first, so that the next start of the
// updater is not refused meanwhile, and the process runs at the lowest
// priority the system has.
void FetchInBackground(UpdateContext& context);

// Whether the organisation's policy (MeteredForegroundLimitMB) holds the
// fetch at once off this connection, being metered and the release at
// least as large as the policy allows; logs why.
bool WaitsForUnmeteredConnection(const UpdateContext& context);
