// HTTP GET through the WinInet binding of the download context, with the
// NTLM proxy logon and impersonation, bounded waits and a watch over the
// header read. Sits on InitWininet, the rules in wininet_rules, the log and
// progress channel and the output file's Write; called by the download
// driver once per attempt.
#include "transport/wininet/http_wininet.h"

#include "download/attempt_failure.h"
#include "download/narrow_text.h"
#include "download/bounds_rules.h"
#include "download/failure_rules.h"
#include "download/vocabulary.h"
#include "download/log_progress.h"
#include "download/progress_report.h"
#include "download/unique_handle.h"
#include "transport/wininet/binding.h"
#include "download/system_library.h"

#include <winsock2.h>
#include <psapi.h>

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <vector>

namespace {

constexpr DWORD kBodyChunkBytes = 8192;
// The header block is first asked for with this buffer length (in bytes, as
// WinInet counts it) in a buffer of as many wide characters, so the text
// always ends with a zero character.
constexpr DWORD kHeaderFirstUnits = 1000;
// The NTLM copies, terminator included. A text that does not fit is not
// logged on with: a cut account name could name another account.
constexpr size_t kNtlmUserUnits = 289;
constexpr size_t kNtlmPasswordUnits = 260;

// The longest proxy record (with its proxy and bypass texts) read from the
// root handle; a longer one leaves the bypass list unknown.
constexpr DWORD kProxyInfoMaxBytes = 64 * 1024;

constexpr DWORD kAddHeaderModifiers = HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE;

// Per-call state. The destructor is the one clean-up path, so every exit
// (result, error, abort) releases in the same order.
class WininetAttempt {
public:
    explicit WininetAttempt(DownloadContext& context)
        : connection(InternetHandleTraits{&context.InternetCloseHandle}),
          request(InternetHandleTraits{&context.InternetCloseHandle}),
          progress(context) {}
    WininetAttempt(const WininetAttempt&) = delete;
    WininetAttempt& operator=(const WininetAttempt&) = delete;
    ~WininetAttempt() {
        // The thread's own identity first; the token only once nothing runs
        // under it; the progress bracket closes before the handles go.
        if (impersonating) ::RevertToSelf();
        token.Reset();
        progress.Close();
        request.Reset();
        connection.Reset();
    }

    UniqueInternetHandle connection;
    UniqueInternetHandle request;
    UniqueNullableHandle token;
    bool impersonating = false;
    ProgressBracket progress;
};

// Watches the process while WinInet sends the request and reads the
// response header block, and ends that call when the block grows without end
// or takes longer than deadlineMs. WinInet reads the whole block inside one
// blocking call and keeps every line: a peer that sends header lines without
// end would hold the program, and grow its memory, for ever, and one that
// sends a line just before each receive time-out runs out holds it for ever
// with its memory barely growing.
//
// A trip closes the request handle from the watch thread, the documented way
// to end a blocking WinInet call from a second thread. Only when the call is
// still blocked a grace period later does the watch shut down the stream
// sockets that appeared in the process since the send began (WinInet's own
// connection for this request; a socket present before the send is never
// touched); WinInet then sees the connection end. The request handle is
// closed once: after a trip the owner takes it as closed.
//
// Growth is measured as the process's private bytes (PagefileUsage), which
// the system does not trim under memory pressure as it trims the working
// set. kHeaderWatchGrowthBytes is far past what a header block within its
// cap takes; a trip is a transient failure, so a well-behaved peer that a
// TLS or authentication package or a configuration script made look large
// only costs one more attempt.
//
// Everything that loads a library (psapi.dll, the socket providers) happens
// in the constructor, before the request's thread takes on another identity.
class HeaderWatch {
public:
    enum Trip : LONG { kNone, kGrowth, kDeadline };

    HeaderWatch(DownloadContext& context, DWORD deadlineMs, DWORD graceMs)
        : context_(context), deadlineMs_(deadlineMs), graceMs_(graceMs) {
        psapi_.Reset(LoadSystemLibrary(L"psapi.dll"));
        if (psapi_) {
            query_ = reinterpret_cast<decltype(&::GetProcessMemoryInfo)>(
                reinterpret_cast<void*>(GetProcAddress(psapi_.Get(), "GetProcessMemoryInfo")));
        }
        WSADATA data;
        socketsStarted_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
        stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    HeaderWatch(const HeaderWatch&) = delete;
    HeaderWatch& operator=(const HeaderWatch&) = delete;
    ~HeaderWatch() {
        Stop();
        if (socketsStarted_) WSACleanup();
    }

    // Starts the watch over the send on request: notes the sockets the
    // process holds now, then the time and the memory.
    void Arm(HINTERNET request) {
        if (!stop_) return;
        request_ = request;
        if (socketsStarted_) {
            for (UINT_PTR value = kFirstHandleValue; value <= kLastHandleValue; value += 4) {
                if (IsStreamSocket(value)) before_.set(value / 4);
            }
        }
        if (query_ && !PrivateBytes(baseline_)) query_ = nullptr;
        start_ = GetTickCount();
        thread_.Reset(CreateThread(nullptr, 0, &HeaderWatch::Run, this, 0, nullptr));
    }

    // Ends the watch; tells whether, and why, it ended the call.
    Trip Stop() {
        DWORD saved = GetLastError();
        if (thread_) {
            SetEvent(stop_.Get());
            WaitForSingleObject(thread_.Get(), INFINITE);
            thread_.Reset();
        }
        SetLastError(saved);
        return static_cast<Trip>(tripped_);
    }

    // After a trip (once Stop returned): whether the watch closed the
    // request handle, and how many sockets it shut down.
    bool ClosedRequest() const { return closedRequest_; }
    DWORD SocketsCut() const { return socketsCut_; }

private:
    static constexpr SIZE_T kHeaderWatchGrowthBytes = 8 * 1024 * 1024;
    static constexpr DWORD kPollMs = 50;
    // Handle values are multiples of 4 from a per-process table; a process
    // of this program holds a few hundred at most.
    static constexpr UINT_PTR kFirstHandleValue = 4;
    static constexpr UINT_PTR kLastHandleValue = 0x4000;

    bool PrivateBytes(SIZE_T& bytes) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (!query_(GetCurrentProcess(), &counters, sizeof counters)) return false;
        bytes = counters.PagefileUsage;
        return true;
    }

    static bool IsStreamSocket(UINT_PTR value) {
        int type = 0;
        int length = sizeof type;
        return getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE,
                          reinterpret_cast<char*>(&type), &length) == 0 &&
               type == SOCK_STREAM;
    }

    static DWORD WINAPI Run(void* self) {
        auto& watch = *static_cast<HeaderWatch*>(self);
        while (WaitForSingleObject(watch.stop_.Get(), kPollMs) == WAIT_TIMEOUT) {
            SIZE_T now = 0;
            // Unsigned tick arithmetic stays right across the counter's wrap.
            if (GetTickCount() - watch.start_ >= watch.deadlineMs_) {
                watch.tripped_ = kDeadline;
            } else if (watch.query_ && watch.PrivateBytes(now) &&
                       now >= watch.baseline_ + kHeaderWatchGrowthBytes) {
                watch.tripped_ = kGrowth;
            } else {
                continue;
            }
            watch.closedRequest_ = watch.context_.InternetCloseHandle(watch.request_) != FALSE;
            if (!watch.AwaitEnd()) watch.CutNewStreamSockets();
            break;
        }
        return 0;
    }

    // Gives the closed call its grace to end: true when it ended. A grace
    // that sees memory still grow by half the margin is over at once, so a
    // call that closing does not reach grows the process by little more.
    bool AwaitEnd() {
        SIZE_T limit = baseline_ + kHeaderWatchGrowthBytes + kHeaderWatchGrowthBytes / 2;
        DWORD graceStart = GetTickCount();
        while (WaitForSingleObject(stop_.Get(), kPollMs) == WAIT_TIMEOUT) {
            SIZE_T now = 0;
            if (GetTickCount() - graceStart >= graceMs_) return false;
            if (query_ && PrivateBytes(now) && now >= limit) return false;
        }
        return true;
    }

    // Shuts down, without closing, every stream socket that was not there
    // when the send began: WinInet keeps and closes its own socket handles.
    void CutNewStreamSockets() {
        if (!socketsStarted_) return;
        for (UINT_PTR value = kFirstHandleValue; value <= kLastHandleValue; value += 4) {
            if (before_.test(value / 4) || !IsStreamSocket(value)) continue;
            if (shutdown(static_cast<SOCKET>(value), SD_BOTH) == 0) ++socketsCut_;
        }
    }

    DownloadContext& context_;
    DWORD deadlineMs_;
    DWORD graceMs_;
    DWORD start_ = 0;
    HINTERNET request_ = nullptr;
    UniqueModule psapi_;
    decltype(&::GetProcessMemoryInfo) query_ = nullptr;
    SIZE_T baseline_ = 0;
    bool socketsStarted_ = false;
    std::bitset<kLastHandleValue / 4 + 1> before_;
    UniqueNullableHandle stop_;
    UniqueNullableHandle thread_;
    volatile LONG tripped_ = kNone;
    // Written by the watch thread before it ends, read after Stop joined it.
    bool closedRequest_ = false;
    DWORD socketsCut_ = 0;
};

// Logs the proxy user on and impersonates it on this thread. No refusal here
// fails the request: without impersonation it goes on with the proxy
// credentials set on the connection.
void NtlmLogon(DownloadContext& context, WininetAttempt& attempt) {
    wchar_t password[kNtlmPasswordUnits] = {};
    std::wstring domain;
    std::wstring user;
    bool split = false;
    if (context.proxyUser.size() < kNtlmUserUnits) {
        WithoutBadAlloc([&] { split = wininet::SplitNtlmUser(context.proxyUser, domain, user); });
    }
    if (!split) {
        LogLine(L"ERROR: Invalid username %ls", context.proxyUser.c_str());
    } else if (context.proxyPassword.size() >= kNtlmPasswordUnits) {
        LogLine(L"ERROR: LogonUser(%ls\\%ls) failed 0x%08X", domain.c_str(), user.c_str(),
                static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    } else {
        wmemcpy(password, context.proxyPassword.c_str(), context.proxyPassword.size());
        if (!context.LogonUserW(user.c_str(), domain.c_str(), password, LOGON32_LOGON_NETWORK,
                                LOGON32_PROVIDER_DEFAULT, attempt.token.Put())) {
            // Whatever a refused logon left in the slot is no token.
            attempt.token.Release();
            LogLine(L"ERROR: LogonUser(%ls\\%ls) failed 0x%08X", domain.c_str(), user.c_str(),
                    GetLastError());
        } else if (!context.ImpersonateLoggedOnUser(attempt.token.Get())) {
            LogLine(L"ERROR: ImpersonateLoggedOnUser failed 0x%08X", GetLastError());
        } else {
            attempt.impersonating = true;
            // The account's own automatic-configuration choices, carried
            // over onto the root handle that the request goes through.
            INTERNET_PER_CONN_OPTIONW options[2] = {};
            options[0].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
            options[1].dwOption = INTERNET_PER_CONN_FLAGS;
            INTERNET_PER_CONN_OPTION_LISTW list = {};
            list.dwSize = sizeof list;
            list.pszConnection = nullptr;
            list.dwOptionCount = 2;
            list.pOptions = options;
            DWORD length = sizeof list;
            if (!context.InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                                              &length)) {
                // Nothing was read, so nothing is copied over.
                LogLine(L"InternetQueryOption failed! (%d)\n", GetLastError());
            } else {
                context.InternetSetOptionW(context.internetHandle.Get(),
                                           INTERNET_OPTION_PER_CONNECTION_OPTION, &list, length);
            }
        }
    }
    SecureZeroMemory(password, sizeof password);
}

// "UserAgent: <agent>\r\n", the agent cut to its buffer.
void BuildAgentHeader(wchar_t (&line)[16 + kUserAgentLength]) {
    constexpr wchar_t kName[] = L"UserAgent: ";
    size_t n = 0;
    for (const wchar_t* p = kName; *p; ++p) line[n++] = *p;
    for (int i = 0; i < kUserAgentLength && userAgent[i]; ++i) line[n++] = userAgent[i];
    line[n++] = L'\r';
    line[n++] = L'\n';
    line[n] = L'\0';
}

// The announced body length. The numeric query gives the value that the
// progress report carries; the short-body rule reads the header's own text,
// so that a length the numeric query cannot hold (2^32 or more: refused, or
// clamped, by WinInet) still shows a cut body as short.
struct AnnouncedLength {
    bool known = false;
    bool numeric = false;
    DWORD number = 0;
    std::uint64_t bytes = 0;
};

AnnouncedLength QueryContentLength(DownloadContext& context, HINTERNET request) {
    AnnouncedLength length;
    DWORD size = sizeof length.number;
    length.numeric = context.HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                                            &length.number, &size, nullptr) != FALSE;
    // The header block is already within its cap, so the value is too. Every
    // allocation of the text, its first one included, is inside the guard.
    std::wstring text;
    BOOL haveText = FALSE;
    WithoutBadAlloc([&] {
        text.assign(64, L'\0');
        DWORD textBytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        haveText = context.HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, &text[0], &textBytes,
                                          nullptr);
        if (!haveText && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            text.assign(textBytes / sizeof(wchar_t) + 1, L'\0');
            haveText = context.HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, &text[0],
                                              &textBytes, nullptr);
        }
    });
    length.known = length.numeric || haveText;
    length.bytes = haveText ? wininet::ContentLengthFromText(text.c_str()) : length.number;
    return length;
}

// Reads the body into the file. A body announced or received past the
// download cap ends the attempt for good (nothing past the cap is written,
// nothing at all when the announcement is), one that brings less than the
// slow-retrieval floor over a window ends it as a wait that ran out. Each
// read takes only what WinInet says has arrived: a synchronous
// InternetReadFile may wait to fill its whole buffer, and a peer sending a
// byte just before each receive time-out would then keep one call, and the
// floor's check after it, waiting for days.
void TransferBody(DownloadContext& context, WininetAttempt& attempt, CGenFile* outputFile) {
    AnnouncedLength announced = QueryContentLength(context, attempt.request.Get());
    if (announced.known && !bounds::AnnouncedWithinCap(announced.bytes)) {
        LogLine(L"ERROR:HttpGetWininet, Content-Length past the cap returned 0x%08X", kErrDownloadTooLarge);
        RaiseCode(kErrDownloadTooLarge);
    }
    if (announced.known) attempt.progress.Announce(announced.numeric ? announced.number : announced.bytes);
    SYSTEMTIME modified;
    DWORD modifiedSize = sizeof modified;
    if (!context.HttpQueryInfoW(attempt.request.Get(), HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME,
                                &modified, &modifiedSize, nullptr)) {
        LogLine(L"http response failed, 0x%08X", GetLastError());
    }
    BYTE buffer[kBodyChunkBytes];
    std::uint64_t received = 0;
    const DWORD windowMs = context.limits.slowWindowMs;
    bounds::ProgressFloor floor(GetTickCount(), windowMs);
    for (;;) {
        DWORD available = 0;
        // Waits for the next bytes, up to the receive time-out; 0 at the end.
        if (!context.InternetQueryDataAvailable(attempt.request.Get(), &available, 0, 0)) RaiseLastError();
        if (available == 0) break;
        if (!floor.Holds(GetTickCount())) {
            LogLine(L"ERROR:HttpGetWininet, fewer than %u bytes in %u s",
                    static_cast<unsigned>(bounds::kSlowFloorBytes), static_cast<unsigned>(windowMs / 1000));
            RaiseCode(ERROR_INTERNET_TIMEOUT);
        }
        DWORD read = 0;
        if (!context.InternetReadFile(attempt.request.Get(), buffer,
                                      available < kBodyChunkBytes ? available : kBodyChunkBytes, &read)) {
            RaiseLastError();
        }
        if (read == 0) break;
        if (!bounds::BodyWithinCap(received, read)) {
            LogLine(L"ERROR:HttpGetWininet, body past the cap returned 0x%08X", kErrDownloadTooLarge);
            RaiseCode(kErrDownloadTooLarge);
        }
        floor.Add(read);
        // A file cut by a full disk must not pass for the whole download.
        if (outputFile && !outputFile->Write(buffer, read, nullptr)) RaiseCode(WriteFailureCode());
        received += read;
        attempt.progress.Piece(read);
    }
    // WinInet ends the read quietly when the peer closes early; a short body
    // must not pass for the whole file.
    if (wininet::BodyShort(announced.known, announced.bytes, received)) RaiseCode(kErrConnectionAborted);
}

// Every wait inside WinInet gets its bound on the request handle, which
// carries them into the connection it opens. A bound WinInet refuses is
// logged and the request goes on with WinInet's own for that wait: the
// header watch still bounds the send and the header block.
void SetTimeouts(DownloadContext& context, HINTERNET request) {
    const struct {
        DWORD option;
        DWORD ms;
    } bounds[] = {
        {INTERNET_OPTION_CONNECT_TIMEOUT, context.limits.wininetConnectMs},
        {INTERNET_OPTION_SEND_TIMEOUT, context.limits.wininetSendMs},
        {INTERNET_OPTION_RECEIVE_TIMEOUT, context.limits.wininetReceiveMs},
    };
    for (const auto& bound : bounds) {
        DWORD value = bound.ms;
        if (!context.InternetSetOptionW(request, bound.option, &value, sizeof value)) {
            LogLine(L"ERROR:HttpGetWininet, InternetSetOption(%u, %u ms) failed 0x%08X", bound.option,
                    bound.ms, GetLastError());
        }
    }
}

// Whether the proxy credentials may go to WinInet for a request to this
// host: only where the request surely goes through a proxy (see
// wininet::ProxyCredentialsAllowed), since WinInet would otherwise answer an
// origin server's 407 with them. The root handle says which proxy and which
// bypass list it uses, in the explicit mode too (WinInet's own loopback
// exceptions apply there as well).
bool ProxyInEffect(DownloadContext& context, const std::wstring& host) {
    if (context.proxyMode != kProxyHttp && context.proxyMode != kProxyIE) return false;
    wininet::ProxyFacts facts;
    // The record and its texts, which WinInet places after it; a longer
    // bypass list is read once more into a buffer of the size asked for.
    alignas(INTERNET_PROXY_INFO) BYTE fixed[1024];
    std::vector<BYTE> grown;
    BYTE* info = fixed;
    DWORD size = sizeof fixed;
    BOOL read = context.InternetQueryOptionW(context.internetHandle.Get(), INTERNET_OPTION_PROXY, info,
                                             &size);
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > sizeof fixed &&
        size <= kProxyInfoMaxBytes) {
        WithoutBadAlloc([&] { grown.resize(size + sizeof(INTERNET_PROXY_INFO)); });
        // vector storage comes from operator new: aligned for the record.
        info = grown.data();
        size = static_cast<DWORD>(grown.size());
        read = context.InternetQueryOptionW(context.internetHandle.Get(), INTERNET_OPTION_PROXY, info,
                                            &size);
    }
    if (read) {
        const auto* record = reinterpret_cast<const INTERNET_PROXY_INFO*>(info);
        facts.proxyNamed = record->dwAccessType == INTERNET_OPEN_TYPE_PROXY;
        facts.bypassKnown = true;
        if (record->lpszProxyBypass) {
            facts.bypass = reinterpret_cast<const wchar_t*>(record->lpszProxyBypass);
        }
    } else {
        // Unread: a proxy may be named, its bypass list is unknown.
        facts.proxyNamed = true;
    }
    if (context.proxyMode == kProxyIE && !facts.proxyNamed) {
        INTERNET_PER_CONN_OPTIONW option = {};
        option.dwOption = INTERNET_PER_CONN_FLAGS;
        INTERNET_PER_CONN_OPTION_LISTW list = {};
        list.dwSize = sizeof list;
        list.dwOptionCount = 1;
        list.pOptions = &option;
        DWORD listSize = sizeof list;
        if (context.InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                                         &listSize)) {
            facts.autoConfig =
                (option.Value.dwValue & (PROXY_TYPE_AUTO_PROXY_URL | PROXY_TYPE_AUTO_DETECT)) != 0;
        }
    }
    return wininet::ProxyCredentialsAllowed(facts, host, QUARN_UPDATE_HOST);
}

}  // namespace

DWORD HttpGetWininetHeader(HINTERNET request, DownloadContext& context, DWORD& statusOut,
                           std::string& responseHeaders) {
    WideBuffer block(static_cast<wchar_t*>(std::calloc(kHeaderFirstUnits, sizeof(wchar_t))));
    if (!block) return 0;
    try {
        DWORD length = kHeaderFirstUnits;
        if (!context.HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, block.get(), &length,
                                    nullptr)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) RaiseLastError();
            if (wininet::HeaderBlockTooLong(length)) RaiseCode(kErrHeaderBlockTooLong);
            // length now holds the bytes the block needs; a buffer of as many
            // wide characters plus one keeps a zero character after it.
            block.reset(static_cast<wchar_t*>(std::calloc(size_t{length} + 1, sizeof(wchar_t))));
            if (!block) return 0;
            if (!context.HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, block.get(), &length,
                                        nullptr)) {
                RaiseLastError();
            }
        }
        // A block that cannot be handed on is no block: the caller would
        // otherwise act on the headers of an earlier answer.
        NarrowBuffer narrow = WideToNarrow(block.get());
        if (!narrow) RaiseNoMemory();
        WithoutBadAlloc([&] { responseHeaders.assign(narrow.get()); });
        return 0;
    } catch (DWORD code) {
        statusOut = code;
        LogLine(L"ERROR:HttpGetWininetHeader, catch returned 0x%08X", code);
        return failure::Classify(failure::Point::kWininetCall, code);
    }
}

TransportResult HttpGetWininet(DownloadContext& context, const wchar_t* url, CGenFile* outputFile,
                               DWORD& statusOut, std::string& responseHeaders) {
    statusOut = 0;
    DWORD bound = InitWininet(context);
    if (bound != 0) {
        statusOut = bound;
        LogLine(L"ERROR:HttpGetWininet, InitWininet() returned 0x%08X", bound);
        return kTransportStartFailed;
    }

    TransportResult result = kTransportNoConnection;
    WininetAttempt attempt(context);
    // Made before the logon: it loads what it needs under the process's own
    // identity. Ends (its thread joined) before the attempt closes anything.
    HeaderWatch watch(context, context.limits.headerDeadlineMs, context.limits.watchGraceMs);
    bool watchTripped = false;
    try {
        std::wstring host;
        std::wstring path;
        int port = 0;
        bool split = false;
        WithoutBadAlloc([&] { split = wininet::SplitUrl(url, host, port, path); });
        // A relative or foreign address has no host to connect to.
        if (!split) RaiseCode(kErrUnrecognizedScheme);
        if (port > static_cast<int>(wininet::kMaxPort)) RaiseCode(ERROR_INTERNET_INVALID_URL);

        context.InternetSetOptionW(context.internetHandle.Get(), INTERNET_OPTION_USER_AGENT, userAgent,
                                   kUserAgentLength);
        attempt.connection.Reset(
            context.InternetConnectW(context.internetHandle.Get(), host.c_str(),
                                     static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0));
        if (!attempt.connection) RaiseLastError();

        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (GetVersionExW(&version) && context.useNtlm &&
            version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
            NtlmLogon(context, attempt);
        }

        if (!context.proxyUser.empty() && ProxyInEffect(context, host)) {
            context.InternetSetOptionW(attempt.connection.Get(), INTERNET_OPTION_PROXY_USERNAME,
                                       const_cast<wchar_t*>(context.proxyUser.c_str()),
                                       static_cast<DWORD>(context.proxyUser.size() + 1));
            context.InternetSetOptionW(attempt.connection.Get(), INTERNET_OPTION_PROXY_PASSWORD,
                                       const_cast<wchar_t*>(context.proxyPassword.c_str()),
                                       static_cast<DWORD>(context.proxyPassword.size() + 1));
        }

        attempt.request.Reset(context.HttpOpenRequestW(attempt.connection.Get(), L"GET", path.c_str(), nullptr,
                                                       nullptr, nullptr,
                                                       wininet::RequestFlags(wininet::IsSecureUrl(url)), 0));
        if (!attempt.request) RaiseLastError();
        SetTimeouts(context, attempt.request.Get());

        wchar_t agentHeader[16 + kUserAgentLength];
        BuildAgentHeader(agentHeader);
        context.HttpAddRequestHeadersW(attempt.request.Get(), agentHeader, static_cast<DWORD>(-1),
                                       kAddHeaderModifiers);

        watch.Arm(attempt.request.Get());
        BOOL sent = context.HttpSendRequestW(attempt.request.Get(), nullptr, 0, nullptr, 0);
        DWORD sendError = GetLastError();
        HeaderWatch::Trip trip = watch.Stop();
        if (trip != HeaderWatch::kNone) {
            // The watch closed the handle (or tried to): nobody closes it again.
            if (watch.ClosedRequest()) attempt.request.Release();
            watchTripped = true;
            LogLine(L"ERROR:HttpGetWininet, the response header %ls; request %ls, %u socket(s) shut down",
                    trip == HeaderWatch::kGrowth ? L"grew past its bound" : L"took past its deadline",
                    watch.ClosedRequest() ? L"closed" : L"not closed", watch.SocketsCut());
            // A header block past its bounds is a wait that ran out, as
            // WinInet's own bounds report it: worth another attempt.
            RaiseCode(trip == HeaderWatch::kGrowth ? kErrHeaderBlockTooLong : ERROR_INTERNET_TIMEOUT);
        }
        if (!sent) RaiseCode(sendError);

        DWORD statusSize = sizeof statusOut;
        if (!context.HttpQueryInfoW(attempt.request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                    &statusOut, &statusSize, nullptr)) {
            RaiseLastError();
        }
        if (HttpGetWininetHeader(attempt.request.Get(), context, statusOut, responseHeaders) != 0) {
            RaiseCode(statusOut);
        }

        if (statusOut / 100 == 2) TransferBody(context, attempt, outputFile);
        result = wininet::StatusResult(statusOut);
    } catch (DWORD code) {
        statusOut = code;
        result = failure::Classify(watchTripped ? failure::Point::kWatchTrip : failure::Point::kWininetCall, code);
        LogLine(L"ERROR:HttpGetWininet, catch returned 0x%08X (%d)", code, code);
    } catch (const UserAbort&) {
        result = kTransportCancelled;
    }
    return result;
}
