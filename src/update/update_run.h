// The repair procedure, run once from the entry point. Always returns 995.
#pragma once

#include <windows.h>

constexpr int kExitCode = 995;              // ERROR_OPERATION_ABORTED, on every path

// Decision of step 1, apart from the call that reads the version.
bool IsSupportedWindows(DWORD major, DWORD minor, WORD servicePackMajor);

// Never raises: every path, an allocation failure included, ends in the
// clean-up and 995.
int RunUpdate() noexcept;
