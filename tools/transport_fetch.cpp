// Test driver for the transports and the download driver: sets the process's
// download context from the command line, makes the requested calls and
// prints what came back. Progress reports are printed and answered by a
// script instead of going to the pipe, unless --pipe is given.
//
//   transport_fetch --transport winsock|wininet|driver [--url U] [--out PATH]
//       [--mode N] [--proxy-host H] [--proxy-port P] [--user U] [--password P]
//       [--auth-mode N] [--ntlm] [--repeat K] [--answer KIND:NTH:VALUE]... [--pipe]
//       [--wininet-timeout MS] [--idle-bound SECONDS] [--header-deadline SECONDS]
//       [--slow-window SECONDS] [--pause-ms MS]
//       [--pipe-wait-ms MS] [--answer-ms MS] [--report-pause-ms MS]
//       [--refuse-option N] [--hold PORT]
//
// The time options shorten fields of the download context's time limits
// (limits_rules.h), so a test sees a bound end a wait without waiting the
// program's own; every limit not named keeps the program's value, and
// without any of them the transports run exactly as in the program.
// --wininet-timeout shortens every WinInet time-out (connect, send,
// receive) to MS milliseconds. --idle-bound gives the Winsock transport
// another bound for a silent peer while nobody listens (with --pipe and no
// listener). --header-deadline gives both transports another bound for the
// whole header block (a peer that drips it). --slow-window gives both
// another window for the slow-retrieval floor (the floor's bytes stay).
// --pause-ms gives the download driver another pause after a transient
// failure (the number of attempts stays). --pipe-wait-ms, --answer-ms and
// --report-pause-ms give the progress pipe other bounds: the wait for a free
// instance, a listener's answer, and the first pause after a report that
// waited one of them out (it still doubles up to the program's longest).
// --refuse-option makes WinInet's InternetSetOptionW fail with
// ERROR_INTERNET_BAD_OPTION_LENGTH for option N, as a WinInet that does not
// take that option would (WinInet is bound first, then that one entry is
// wrapped).
//
// --hold connects a TCP socket of the process's own to 127.0.0.1:PORT before
// the calls and, after them, sends "alive\n" on it: "HOLD 1" when that send
// went through, "HOLD 0 <error>" when something had shut the socket down.
//
// Output lines: "PROGRESS kind value text", then per call
// "RESULT r STATUS s", "HEADERS <hex of the header text>", and at the end
// "CONTEXT authMode=a winsockStarted=w wininetLoaded=l status=s".
#include "download/context.h"
#include "download/driver.h"
#include "download/log_progress.h"
#include "download/output_file.h"
#include "transport/wininet/binding.h"
#include "transport/wininet/http_wininet.h"
#include "transport/winsock/http10.h"
#include "transport/winsock/tcp.h"

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Answer {
    int kind;
    int nth;
    int value;
};
std::vector<Answer> answers;
int seen[16];

DWORD refusedOption = 0;
decltype(&::InternetSetOptionW) realSetOption = nullptr;

BOOL WINAPI RefusingSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
    if (option == refusedOption) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
    }
    return realSetOption(handle, option, buffer, length);
}

int ScriptedProgress(int kind, int value, const wchar_t* text) {
    std::string narrow;
    for (const wchar_t* p = text; p && *p; ++p) narrow += *p < 128 ? static_cast<char>(*p) : '?';
    std::printf("PROGRESS %d %d %s\n", kind, value, narrow.c_str());
    std::fflush(stdout);
    int count = (kind >= 0 && kind < 16) ? ++seen[kind] : 0;
    for (const Answer& a : answers) {
        if (a.kind == kind && (a.nth == count || a.nth == 0)) return a.value;
    }
    return 0;
}

DWORD SecondsToMs(const std::wstring& seconds) { return static_cast<DWORD>(_wtoi(seconds.c_str())) * 1000; }
DWORD Ms(const std::wstring& ms) { return static_cast<DWORD>(_wtoi(ms.c_str())); }

void PrintHex(const std::string& text) {
    std::printf("HEADERS ");
    for (unsigned char c : text) std::printf("%02x", c);
    std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring transport = L"winsock";
    std::wstring url = DownloadUrl();
    std::wstring out;
    std::wstring user, password;
    bool haveCredentials = false;
    bool usePipe = false;
    int repeat = 1;
    int holdPort = 0;
    DownloadContext& context = downloadContext;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        auto next = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
        if (arg == L"--transport") transport = next();
        else if (arg == L"--url") url = next();
        else if (arg == L"--out") out = next();
        else if (arg == L"--mode") context.proxyMode = _wtoi(next().c_str());
        else if (arg == L"--proxy-host") context.proxyHost = next();
        else if (arg == L"--proxy-port") context.proxyPort = _wtoi(next().c_str());
        else if (arg == L"--user") { user = next(); haveCredentials = true; }
        else if (arg == L"--password") { password = next(); haveCredentials = true; }
        else if (arg == L"--auth-mode") context.authMode = _wtoi(next().c_str());
        else if (arg == L"--ntlm") context.useNtlm = true;
        else if (arg == L"--repeat") repeat = _wtoi(next().c_str());
        else if (arg == L"--pipe") usePipe = true;
        else if (arg == L"--wininet-timeout") {
            DWORD ms = static_cast<DWORD>(_wtoi(next().c_str()));
            context.limits.wininetConnectMs = context.limits.wininetSendMs = context.limits.wininetReceiveMs = ms;
        }
        else if (arg == L"--idle-bound") context.limits.idleBoundSeconds = _wtoi(next().c_str());
        else if (arg == L"--header-deadline") context.limits.headerDeadlineMs = SecondsToMs(next());
        else if (arg == L"--slow-window") context.limits.slowWindowMs = SecondsToMs(next());
        else if (arg == L"--pause-ms") context.limits.transientPauseMs = Ms(next());
        else if (arg == L"--pipe-wait-ms") context.limits.pipeBusyWaitMs = Ms(next());
        else if (arg == L"--answer-ms") context.limits.progressAnswerMs = Ms(next());
        else if (arg == L"--report-pause-ms") context.limits.reportFirstPauseMs = Ms(next());
        else if (arg == L"--hold") holdPort = _wtoi(next().c_str());
        else if (arg == L"--refuse-option") refusedOption = static_cast<DWORD>(_wtoi(next().c_str()));
        else if (arg == L"--answer") {
            Answer a{};
            if (swscanf(next().c_str(), L"%d:%d:%d", &a.kind, &a.nth, &a.value) == 3) answers.push_back(a);
        } else {
            std::fprintf(stderr, "unknown argument %ls\n", arg.c_str());
            return 2;
        }
    }
    if (haveCredentials) context.SetProxyCredentials(user.c_str(), password.c_str());
    if (!usePipe) {
        // A scripted listener always answers.
        context.progressCallback = ScriptedProgress;
        context.progressAnswered = nullptr;
    }
    SOCKET held = INVALID_SOCKET;
    if (holdPort != 0) {
        WSADATA data;
        sockaddr_in peer = {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<u_short>(holdPort));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0 ||
            (held = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) == INVALID_SOCKET ||
            connect(held, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            std::printf("HOLD-FAILED %d\n", WSAGetLastError());
            return 3;
        }
    }
    if (refusedOption != 0) {
        DWORD bound = InitWininet(context);
        if (bound != 0 || !context.InternetSetOptionW) {
            std::printf("INIT-FAILED %lu\n", bound);
            return 3;
        }
        realSetOption = context.InternetSetOptionW;
        context.InternetSetOptionW = RefusingSetOption;
    }

    for (int call = 0; call < repeat; ++call) {
        DWORD result = 0;
        DWORD status = 0;
        std::string headers;
        if (transport == L"driver") {
            result = DownloadFile(context, out.c_str());
            status = context.status;
        } else {
            CUFile file;
            CGenFile* target = nullptr;
            if (!out.empty()) {
                if (!file.Open(out.c_str())) {
                    std::printf("OPEN-FAILED %lu\n", file.lastError);
                    return 3;
                }
                target = &file;
            }
            if (transport == L"wininet") {
                result = HttpGetWininet(context, url.c_str(), target, status, headers);
            } else {
                result = HttpGetWinsock(headers, context, url.c_str(), target, status);
            }
        }
        std::printf("RESULT %lu STATUS %lu\n", result, status);
        PrintHex(headers);
        std::fflush(stdout);
    }
    if (held != INVALID_SOCKET) {
        static const char kAlive[] = "alive\n";
        if (send(held, kAlive, sizeof kAlive - 1, 0) == static_cast<int>(sizeof kAlive - 1)) {
            std::printf("HOLD 1\n");
        } else {
            std::printf("HOLD 0 %d\n", WSAGetLastError());
        }
        closesocket(held);
        WSACleanup();
    }
    std::printf("CONTEXT authMode=%d winsockStarted=%d wininetLoaded=%d status=%lu\n",
                context.authMode, context.winsockStarted ? 1 : 0, context.wininetLoaded ? 1 : 0,
                context.status);
    std::fflush(stdout);
    return 0;
}
