// Test helper: keeps a file in use the way another program would, until its
// standard input closes. Lets the tests see what the update run does with an
// installed updater that is running or held open.
//
//   file_holder PATH image      maps PATH as an executable image, as a
//                               running program has it
//   file_holder PATH SHARE      opens PATH for reading with the share mode
//                               SHARE (FILE_SHARE_* bits, decimal)
//   file_holder PATH SHARE MS   waits for PATH to appear, then holds it like
//                               that for MS milliseconds and exits, as an
//                               on-access scanner does with a fresh file
//
// Prints "HELD" once the file is in use (after "WAITING" once it looks for
// a file to appear), or "FAILED code" and exits 1.
#include "download/unique_handle.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: file_holder PATH image|SHARE [MS]\n");
        return 2;
    }
    if (argc == 4) {
        DWORD share = std::wcstoul(argv[2], nullptr, 10);
        DWORD hold = std::wcstoul(argv[3], nullptr, 10);
        std::printf("WAITING\n");
        std::fflush(stdout);
        UniqueHandle fresh;
        while (!fresh) {
            fresh.Reset(CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
            if (!fresh) Sleep(2);
        }
        std::printf("HELD\n");
        std::fflush(stdout);
        Sleep(hold);
        return 0;
    }
    UniqueModule image;
    UniqueHandle file;
    if (std::wcscmp(argv[2], L"image") == 0) {
        image.Reset(LoadLibraryExW(argv[1], nullptr, DONT_RESOLVE_DLL_REFERENCES));
    } else {
        DWORD share = std::wcstoul(argv[2], nullptr, 10);
        file.Reset(CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!image && !file) {
        std::printf("FAILED %lu\n", GetLastError());
        return 1;
    }
    std::printf("HELD\n");
    std::fflush(stdout);
    char buffer[64];
    DWORD read = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    return 0;
}
