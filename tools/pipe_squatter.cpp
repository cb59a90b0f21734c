// Test stand-in for a local user who takes the progress pipe's name and
// never decides anything: it serves the pipe but never reads a report, or
// reads it and never answers, or keeps its only instance connected to a
// client of its own so that every other client finds it busy.
//
//   pipe_squatter --never-read|--never-answer|--busy [--seconds N]
//
// "LISTENING" is printed once the pipe exists; after N seconds (default 120)
// it prints "CONNECTIONS C", the number of clients it accepted (its own
// busy-making client not counted), and ends.
#include "download/log_progress.h"
#include "download/unique_handle.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

enum class Mode { kNeverRead, kNeverAnswer, kBusy };

// Waits until the connected client has closed its end, or the time is up.
void WaitForClientToLeave(HANDLE pipe, DWORD endTick) {
    while (static_cast<LONG>(endTick - GetTickCount()) > 0) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return;
        Sleep(100);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Mode mode = Mode::kNeverRead;
    DWORD seconds = 120;
    for (int i = 1; i < argc; ++i) {
        if (!wcscmp(argv[i], L"--never-read")) mode = Mode::kNeverRead;
        else if (!wcscmp(argv[i], L"--never-answer")) mode = Mode::kNeverAnswer;
        else if (!wcscmp(argv[i], L"--busy")) mode = Mode::kBusy;
        else if (!wcscmp(argv[i], L"--seconds") && i + 1 < argc) seconds = wcstoul(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "unknown argument %ls\n", argv[i]);
            return 2;
        }
    }
    const DWORD endTick = GetTickCount() + seconds * 1000;
    // Overlapped, so that waiting for a client can end with the time.
    UniqueHandle pipe(CreateNamedPipeW(kProgressPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                       sizeof(INT32), sizeof(ProgressMessage), 0, nullptr));
    if (!pipe) {
        std::printf("ERROR %lu\n", GetLastError());
        return 1;
    }
    UniqueHandle own;
    if (mode == Mode::kBusy) {
        own.Reset(CreateFileW(kProgressPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr));
        if (!own) {
            std::printf("ERROR %lu\n", GetLastError());
            return 1;
        }
    }
    std::printf("LISTENING\n");
    std::fflush(stdout);
    unsigned connections = 0;
    if (mode == Mode::kBusy) {
        Sleep(seconds * 1000);
    } else {
        UniqueNullableHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::unique_ptr<ProgressMessage> message(new ProgressMessage);
        while (event && static_cast<LONG>(endTick - GetTickCount()) > 0) {
            OVERLAPPED overlapped = {};
            overlapped.hEvent = event.Get();
            ResetEvent(event.Get());
            BOOL connected = ConnectNamedPipe(pipe.Get(), &overlapped);
            DWORD error = GetLastError();
            if (!connected && error == ERROR_IO_PENDING) {
                DWORD left = endTick - GetTickCount();
                if (static_cast<LONG>(left) <= 0 || WaitForSingleObject(event.Get(), left) != WAIT_OBJECT_0) {
                    CancelIo(pipe.Get());
                    break;
                }
            } else if (!connected && error != ERROR_PIPE_CONNECTED) {
                break;
            }
            ++connections;
            if (mode == Mode::kNeverAnswer) {
                OVERLAPPED read = {};
                read.hEvent = event.Get();
                ResetEvent(event.Get());
                DWORD got = 0;
                if (!ReadFile(pipe.Get(), message.get(), sizeof *message, &got, &read) &&
                    GetLastError() == ERROR_IO_PENDING) {
                    GetOverlappedResult(pipe.Get(), &read, &got, TRUE);
                }
            }
            WaitForClientToLeave(pipe.Get(), endTick);
            DisconnectNamedPipe(pipe.Get());
        }
    }
    std::printf("CONNECTIONS %u\n", connections);
    std::fflush(stdout);
    return 0;
}
