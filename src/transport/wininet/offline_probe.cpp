// The Internet Explorer offline probe, and the system-directory loader that
// every run-time binding of this program goes through.
#include "transport/wininet/offline_probe.h"

#include "download/log_progress.h"

#include <wininet.h>

#include <cwchar>

HMODULE LoadSystemLibrary(const wchar_t* name) {
    // A fixed buffer: the loader allocates nothing, so its only failures are
    // the system's, reported through the thread's last error.
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0) return nullptr;
    size_t nameLength = std::wcslen(name);
    if (length >= MAX_PATH || nameLength >= MAX_PATH - length - 1) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return nullptr;
    }
    path[length] = L'\\';
    std::wmemcpy(path + length + 1, name, nameLength + 1);
    // The DLL's own imports are searched from its folder first, not from
    // the program's folder, which a local user may be able to write.
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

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
