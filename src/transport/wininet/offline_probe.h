// Whether the user put Internet Explorer into offline mode. Stateless; loads
// its own reference to wininet.dll and keeps it. Also the loader that every
// run-time binding uses, and the one test for WinInet on the search path.
#pragma once

#include <windows.h>

bool IEOffline();

// Loads the DLL by its full path in the system directory, its own imports
// searched from there first (LOAD_WITH_ALTERED_SEARCH_PATH): the elevated
// program never loads wininet, advapi32 or what they import through the
// program's folder. Allocates nothing; null with the thread's last error on
// failure.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Whether wininet.dll is on the search path: the one test behind the choice
// of the Internet Explorer settings when no proxy mode is configured.
bool WininetOnSearchPath();
