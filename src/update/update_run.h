// The repair procedure, run once from the entry point. Always returns 995.
#pragma once

#include <windows.h>

constexpr int kExitCode = 995;              // ERROR_OPERATION_ABORTED, on every path
constexpr int kPathUnits = MAX_PATH;

// Wide printf into a 260-unit buffer; -1 when it fails or does not fit.
int FormatPath(wchar_t* buffer, const wchar_t* format, ...);
// Deletes the files directly inside `folder` but the one named `keep` (may
// be null); subfolders are not entered. Never raises.
void DeleteFolderFiles(const wchar_t* folder, const wchar_t* keep = nullptr) noexcept;

// Decision of step 1, apart from the call that reads the version.
bool IsSupportedWindows(DWORD major, DWORD minor, WORD servicePackMajor);

// Never raises: every path, an allocation failure included, ends in the
// clean-up and 995.
int RunUpdate() noexcept;
