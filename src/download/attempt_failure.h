// How a download attempt ends early from deep inside a transport: a failed
// call raises its code as a DWORD, a cancel raises UserAbort, and nothing
// else crosses an attempt's boundary, where each transport catches exactly
// these two and the driver catches the cancel.
#pragma once

#include <windows.h>

#include <new>

// Raised where a progress report's answer cancels (progress_report.h); caught
// by each transport at its boundary and by the download driver.
struct UserAbort {};

// The one way a failed call ends a transport attempt: the code travels as a
// DWORD to the attempt's catch, which turns it into the attempt's status.
[[noreturn]] inline void RaiseCode(DWORD code) { throw code; }
[[noreturn]] inline void RaiseLastError() { RaiseCode(GetLastError()); }
// No memory inside an attempt: the one code it ends with.
[[noreturn]] inline void RaiseNoMemory() { RaiseCode(ERROR_NOT_ENOUGH_MEMORY); }

// Runs step; the library's own allocation failures become the attempt's
// no-memory failure, so that only the two kinds of exception a transport's
// boundary knows (a code, a cancel) ever reach it.
template <typename F>
void WithoutBadAlloc(F&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        RaiseNoMemory();
    }
}
