// The loader of system DLLs that every run-time binding of the program goes
// through: the DLL by its full path in the system folder, and its exports
// into typed slots. Used for the DLLs that are no KnownDLLs (cabinet,
// version, wintrust, crypt32, psapi) and for those bound only when needed
// (wininet, advapi32's credential functions): imported statically, the
// loader would look for the first kind in the program's own folder first,
// typically a download folder, before any of our code runs.
#pragma once

#include <windows.h>

// Loads the DLL by its full path in the system directory, its own imports
// searched from there first (LOAD_WITH_ALTERED_SEARCH_PATH): the elevated
// program never loads a DLL or what it imports through the program's
// folder. Allocates nothing; null with the thread's last error on failure.
HMODULE LoadSystemLibrary(const wchar_t* name);

// One export (by name, or by ordinal through MAKEINTRESOURCEA) into its typed
// slot; false with GetProcAddress's last error when it is missing.
template <typename Fn>
bool BindExport(HMODULE module, const char* export_, Fn& slot) {
    FARPROC proc = GetProcAddress(module, export_);
    if (!proc) return false;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
    return true;
}
