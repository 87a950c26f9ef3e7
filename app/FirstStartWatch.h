#pragma once

#include <functional>
#include <memory>

#include "platform/Process.h"

class UpdateContext;

// The client's first start after a run that installed packages, watched
// for as long as the deployment says (HttpSettings::firstStartWatch). A
// client that crashes within it, or cannot be started on any try (see
// install::LaunchWatchedClient), puts the previous release back (see
// install/ReleaseTrial.h) and the previous client is started; one that
// ends cleanly, or still runs when the watch ends, has proved the release.
// The outcome report waits for the verdict, so that it tells the service
// which it was.
class FirstStartWatch {
public:
    // Whether this run's client start is watched: the deployment watches,
    // and the run installed a package.
    static bool Wanted(const UpdateContext& context);

    // Starts the client, to be watched.
    explicit FirstStartWatch(UpdateContext& context);

    // Waits for the verdict, without a window, and acts on it. An undo that
    // cannot be finished at once is left to finishUndo, which is true once
    // it is: till then no client starts.
    void Finish(const std::function<bool()>& finishUndo);

private:
    void PutBack(const platform::ProcessEnd& end, const std::function<bool()>& finishUndo);

    UpdateContext& context_;
    std::unique_ptr<platform::WatchedProcess> client_;
};
