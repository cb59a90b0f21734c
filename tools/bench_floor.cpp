// The floors the benchmarks compare the program with: the platform calls a
// download or a repair cannot do without, made in a bare loop with nothing
// else around them. Used by tests/bench only.
//
//   bench_floor start                    start and end: the cost of a process
//   bench_floor trust PATH               one Authenticode check of PATH, the
//                                        one check a repair must make
//   bench_floor download PORT PATH OUT   HTTP/1.0 GET of PATH from 127.0.0.1:PORT
//                                        into the file OUT
//
// The download makes per piece what the Winsock transport must: a select
// with a one-second limit, one recv of at most 8192 bytes, one WriteFile of
// what came, and two progress reports, each a full CallNamedPipeW
// transaction with a 65544-byte message (answered or not). It skips the
// response's header without reading it. Prints "BYTES n" (the body's length)
// or "FAILED step code"; the exit code is 0 on success.
#include "download/log_progress.h"
#include "download/unique_handle.h"
#include "update/probes.h"
#include "transport/winsock/tcp.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

constexpr int kPieceBytes = 8192;

int Failed(const char* step, unsigned long code) {
    std::printf("FAILED %s %lu\n", step, code);
    std::fflush(stdout);
    return 1;
}

// One report, as a whole named-pipe transaction.
void Report(ProgressMessage& message, int kind, int value) {
    message.kind = kind;
    message.value = value;
    INT32 answer = 0;
    DWORD read = 0;
    CallNamedPipeW(kProgressPipeName, &message, sizeof message, &answer, sizeof answer, &read,
                   limits::TimeLimits{}.pipeBusyWaitMs);
}

int Download(const wchar_t* portText, const wchar_t* pathText, const wchar_t* out) {
    WSADATA data;
    if (WSAStartup(kWinsockVersion, &data) != 0) return Failed("WSAStartup", WSAGetLastError());
    std::unique_ptr<ProgressMessage> message(new (std::nothrow) ProgressMessage());
    if (!message) return Failed("memory", ERROR_NOT_ENOUGH_MEMORY);
    UniqueHandle file(CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Failed("CreateFile", GetLastError());
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return Failed("socket", WSAGetLastError());
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::wcstoul(portText, nullptr, 10)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return Failed("connect", WSAGetLastError());
    }
    std::string request = "GET ";
    for (const wchar_t* p = pathText; *p; ++p) request += static_cast<char>(*p & 0x7F);
    request += " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(s.Get(), request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
        return Failed("send", WSAGetLastError());
    }

    static char piece[kPieceBytes];
    long long body = 0;
    bool inHeader = true;
    int matched = 0;  // of "\r\n\r\n"
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s.Get(), &set);
        timeval wait = {1, 0};
        int ready = select(0, &set, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) return Failed("select", WSAGetLastError());
        if (ready == 0) {
            Report(*message, kProgressChunk, 0);
            continue;
        }
        int n = recv(s.Get(), piece, kPieceBytes, 0);
        if (n == SOCKET_ERROR) return Failed("recv", WSAGetLastError());
        if (n == 0) break;
        const char* from = piece;
        int length = n;
        if (inHeader) {
            static const char kEnd[] = "\r\n\r\n";
            int i = 0;
            while (i < n && matched < 4) {
                matched = piece[i] == kEnd[matched] ? matched + 1 : (piece[i] == '\r' ? 1 : 0);
                ++i;
            }
            if (matched < 4) continue;
            inHeader = false;
            from += i;
            length -= i;
        }
        DWORD written = 0;
        if (length > 0 &&
            (!WriteFile(file.Get(), from, static_cast<DWORD>(length), &written, nullptr) ||
             written != static_cast<DWORD>(length))) {
            return Failed("WriteFile", GetLastError());
        }
        body += length;
        Report(*message, kProgressChunk, length);
        Report(*message, kProgressReceived, static_cast<int>(body));
    }
    WSACleanup();
    std::printf("BYTES %lld\n", body);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"start" && argc == 2) return 0;
    if (mode == L"trust" && argc == 3) {
        bool trusted = IsFileTrusted(argv[2]);
        std::printf("TRUSTED %d\n", trusted ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }
    if (mode == L"download" && argc == 5) return Download(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: bench_floor start | trust PATH | download PORT PATH OUT\n");
    return 2;
}
