// The repair procedure, run once from the entry point. Always returns 995.
#pragma once

#include <windows.h>

constexpr int kExitCode = 995;              // ERROR_OPERATION_ABORTED, on every path

// Never raises: every path, an allocation failure included, ends in the
// clean-up and 995.
int RunUpdate() noexcept;
