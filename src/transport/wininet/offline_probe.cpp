// The Internet Explorer offline probe, and the test for WinInet on the
// search path.
#include "transport/wininet/offline_probe.h"

#include "download/log_progress.h"
#include "download/system_library.h"

#include <wininet.h>

bool WininetOnSearchPath() {
    wchar_t found[MAX_PATH];
    wchar_t* filePart = nullptr;
    return SearchPathW(nullptr, L"wininet.dll", nullptr, MAX_PATH, found, &filePart) != 0;
}

bool IEOffline() {
    // Its own reference, never released: the probe is independent of the
    // context's binding and may run before one exists.
    HMODULE wininet = LoadSystemLibrary(L"wininet.dll");
    if (!wininet) {
        LogLine(L"PULLAR: IEOffline: LoadLibrary( wininet.dll ) returned 0x%08X", GetLastError());
        return false;
    }
    auto query = reinterpret_cast<decltype(&::InternetQueryOptionW)>(
        reinterpret_cast<void*>(GetProcAddress(wininet, "InternetQueryOptionW")));
    if (!query) {
        LogLine(L"PULLAR: IEOffline: GetProcAddress( InternetQueryOption ) returned 0x%08X",
                GetLastError());
        return false;
    }
    DWORD state = 0;
    DWORD length = sizeof state;
    if (!query(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &length)) {
        LogLine(L"PULLAR: IEOffline: pfnInternetQueryOption returned 0x%08X", GetLastError());
        return false;
    }
    return (state & INTERNET_STATE_DISCONNECTED_BY_USER) != 0;
}
