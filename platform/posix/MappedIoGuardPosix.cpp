#include "platform/MappedIoGuard.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace platform {
namespace {

// Where a fault in the guarded work of this thread returns to; null outside
// it. Only the thread itself and its signal handler touch it.
thread_local sigjmp_buf* activeGuard = nullptr;
struct sigaction previousAction;

// An I/O error behind a mapping is SIGBUS. Outside guarded work the signal
// goes to whoever handled it before, as if this handler were not there.
void OnBusError(int signal, siginfo_t* info, void* context) {
    if (activeGuard != nullptr) {
        siglongjmp(*activeGuard, 1);
    }
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

void InstallHandler() {
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousAction);
}

}  // namespace

bool RunGuardingMappedIo(void (*work)(void* context), void* context) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandler);
    sigjmp_buf guard;
    if (sigsetjmp(guard, 1) != 0) {
        activeGuard = nullptr;
        return false;
    }
    activeGuard = &guard;
    work(context);
    activeGuard = nullptr;
    return true;
}

}  // namespace platform
