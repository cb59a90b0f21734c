// The error mode and the handlers of abnormal ends, set first thing by the
// entry point. Sits on kernel32 and the C runtime's signal table.
#include "update/process_guard.h"

#include "update/update_run.h"

#include <windows.h>

#include <csignal>

namespace {

// Every fault nobody handled: no fault box, no debugger prompt, the one
// exit code.
LONG WINAPI EndOnUnhandledFault(EXCEPTION_POINTERS*) { EndProcessAborted(); }

// The C runtime's abort() raises SIGABRT; a handler that never returns keeps
// the runtime from going on to its own way of ending.
void EndOnAbortSignal(int) { EndProcessAborted(); }

}  // namespace

void KeepDialogsAway() noexcept {
    // Inherited by nothing we start (we start nothing) and kept for the
    // whole process: a drive without a medium on the search path, a DLL the
    // system cannot load and a fault all fail quietly instead of asking.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnUnhandledFault);
    std::signal(SIGABRT, EndOnAbortSignal);
}

void EndProcessAborted() noexcept {
    TerminateProcess(GetCurrentProcess(), kExitCode);
    // Not reached: the call ends the calling process. ExitProcess does not
    // return either, and states that to the compiler.
    ExitProcess(kExitCode);
}
