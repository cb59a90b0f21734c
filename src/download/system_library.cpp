// The loader of system DLLs; see system_library.h.
#include "download/system_library.h"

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
