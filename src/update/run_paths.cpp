// The paths of one update run; see run_paths.h.
#include "update/run_paths.h"

#include "update/swap_rules.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace {

bool IsDirectory(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int FormatPath(wchar_t* buffer, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf(buffer, kPathUnits, format, args);
    va_end(args);
    // The text and its terminator must fit; msvcrt reports a cut with -1
    // and returns kPathUnits for a text that leaves no room for the zero.
    // A cut path is emptied: it may name another, existing folder, which the
    // clean-up would then take for the work folder.
    if (written < 0 || written >= kPathUnits) {
        buffer[0] = L'\0';
        return -1;
    }
    return written;
}

bool JoinPath(wchar_t* buffer, const wchar_t* folder, const wchar_t* name) {
    return FormatPath(buffer, L"%ls\\%ls", folder, name) != -1;
}

bool CanonicaliseInstallFolder(wchar_t* folder) {
    wchar_t full[kPathUnits];
    DWORD length = GetFullPathNameW(folder, kPathUnits, full, nullptr);
    if (length == 0 || length >= kPathUnits || !IsDirectory(full)) return false;
    full[swap::JoinableFolderLength(std::wstring_view(full, length))] = L'\0';
    return FormatPath(folder, L"%ls", full) != -1;
}
