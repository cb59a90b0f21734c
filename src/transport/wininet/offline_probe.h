// Whether the user put Internet Explorer into offline mode. Stateless; loads
// its own reference to wininet.dll and keeps it. Also the one test for
// WinInet on the search path.
#pragma once

#include <windows.h>

bool IEOffline();

// Whether wininet.dll is on the search path: the one test behind the choice
// of the Internet Explorer settings when no proxy mode is configured.
bool WininetOnSearchPath();
