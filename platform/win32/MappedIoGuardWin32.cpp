#include "platform/MappedIoGuard.h"

#include <windows.h>

#include <mutex>

namespace platform {
namespace {

// Where an in-page error in the guarded work of this thread returns to
// (__builtin_setjmp's buffer); null outside it. Only the thread itself and
// its exception handler, which runs on the thread, touch it.
thread_local void** activeGuard = nullptr;

[[noreturn]] void ReturnToGuard() {
    void** guard = activeGuard;
    activeGuard = nullptr;
    __builtin_longjmp(guard, 1);
}

// An I/O error behind a mapping is EXCEPTION_IN_PAGE_ERROR. The thread goes
// on in ReturnToGuard, on its own stack, once the system's dispatch is
// done: nothing jumps out of the handler itself.
LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    // The code first: a thread that never ran guarded work does not reach
    // its thread-local storage from here.
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR ||
        activeGuard == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    CONTEXT* context = exception->ContextRecord;
    // As after a call: the stack 16-byte aligned less the return address.
    context->Rsp = (context->Rsp & ~DWORD64{15}) - 8;
    context->Rip = reinterpret_cast<DWORD64>(&ReturnToGuard);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunGuardingMappedIo(void (*work)(void* context), void* context) {
    static std::once_flag installed;
    std::call_once(installed, [] { AddVectoredExceptionHandler(1, &OnException); });
    void* guard[5];
    if (__builtin_setjmp(guard) != 0) {
        return false;
    }
    activeGuard = guard;
    work(context);
    activeGuard = nullptr;
    return true;
}

}  // namespace platform
