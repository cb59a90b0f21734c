// HTTP/1.0 transport over Winsock: one attempt, one connection, one GET.
// Sits on the TCP layer (tcp.cpp), the SOCKS handshake (socks4.cpp) and the
// rules in http_rules.cpp, which read the response as it is fed; used by the
// download driver. Inside the attempt a failed call raises its code as a
// DWORD and a cancel raises UserAbort; HttpGetWinsock catches exactly these
// two.
#include "transport/winsock/http10.h"

#include "download/vocabulary.h"
#include "download/log_progress.h"
#include "transport/winsock/http_rules.h"
#include "transport/winsock/socks4.h"
#include "transport/winsock/tcp.h"

#include <new>

namespace {

// A report whose answer does not matter.
void Report(DownloadContext& context, int kind, int value) {
    if (context.progressCallback) context.progressCallback(kind, value, nullptr);
}

// Narrow copies and the request text are small, but an allocation failure
// must still end the attempt cleanly: it is raised like a failed call.
void SendHttpRequest(const std::wstring& authority, DownloadContext& context, SOCKET s,
                     const std::wstring& target) {
    NarrowBuffer narrowTarget = WideToNarrow(target.c_str());
    NarrowBuffer narrowAuthority = WideToNarrow(authority.c_str());
    NarrowBuffer narrowAgent = WideToNarrow(userAgent);
    if (!narrowTarget || !narrowAuthority || !narrowAgent) RaiseCode(ERROR_NOT_ENOUGH_MEMORY);
    std::string request;
    try {
        request = BuildHttpRequest(narrowTarget.get(), narrowAuthority.get(), narrowAgent.get(),
                                   context.proxyMode, context.authMode, context.proxyAuthToken);
    } catch (const std::bad_alloc&) {
        RaiseCode(ERROR_NOT_ENOUGH_MEMORY);
    }
    narrowTarget.reset();
    narrowAuthority.reset();
    narrowAgent.reset();
    int sent = 0;
    DWORD rc = SendWithTimeout(s, request.data(), static_cast<int>(request.size()), &sent);
    // The request may carry the proxy password (Basic): wiped on every path,
    // the failed send's included, before the string is freed.
    WipeText(request);
    if (rc != 0) RaiseCode(rc);
}

// Reads the answer until the server closes (or the header overruns its
// room): each receive is fed to the reader, and its body slices go straight
// to the file while the status is 2xx. Gives the reader's verdict, or the
// code of a failed Write, which ends the reading at once (0: none).
DWORD ReceiveHttpResponse(CGenFile* outputFile, DWORD& statusOut, DownloadContext& context,
                          SOCKET s, bool& sizeAnnounced, std::string& responseHeaders,
                          IdleWatch& idle, DWORD headerDeadlineMs, HttpVerdict& verdict) {
    char buffer[kResponseBufferSize + 1];
    HttpResponseReader reader;
    DWORD total = 0;  // body bytes written to the file
    bool headerDone = false;
    const DWORD requestSent = GetTickCount();
    while (std::size_t room = reader.Room()) {
        int n = 0;
        DWORD rc = ReceiveWithTimeout(s, buffer, static_cast<int>(room), &n);
        if (rc == ERROR_TIMEOUT) {
            idle.Idle();
            continue;
        }
        if (rc != 0) RaiseCode(rc);
        if (n == 0) break;  // the server closed: the answer is complete
        // Checked only as bytes arrive: a peer that drips its header never
        // idles for long, while a silent one is the idle watch's to end.
        // Unsigned tick arithmetic stays right across the counter's wrap.
        if (!headerDone && GetTickCount() - requestSent >= headerDeadlineMs) RaiseCode(ERROR_TIMEOUT);
        idle.Active();

        // A receive never brings more than the reader's room, so one feed
        // takes it all; the loop only guards that promise.
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        while (!bytes.empty()) {
            HttpResponseReader::Step step;
            try {
                step = reader.Feed(bytes);
            } catch (const std::bad_alloc&) {
                RaiseCode(ERROR_NOT_ENOUGH_MEMORY);
            }
            if (step.consumed == 0) break;
            bytes.remove_prefix(step.consumed);
            if (step.headerDone) {
                headerDone = true;
                const HttpHeaderFacts& facts = reader.Facts();
                statusOut = facts.status;
                if (facts.contentLength != 0) {
                    sizeAnnounced = true;
                    Report(context, kProgressLength, facts.contentLength);
                }
                // Kept as received: the driver reads a redirect's location
                // from it, and a location's case matters.
                try {
                    responseHeaders.assign(reader.HeaderText());
                } catch (const std::bad_alloc&) {
                    RaiseCode(ERROR_NOT_ENOUGH_MEMORY);
                }
            }
            // A receive that ended exactly with the header carries no piece
            // to report: a kind-6 report of 0 would read as an idle second.
            if (step.body.empty() || !outputFile || !reader.KeepsBody()) continue;
            auto length = static_cast<DWORD>(step.body.size());
            if (!outputFile->Write(step.body.data(), length, nullptr)) return WriteFailureCode();
            total += length;
            ReportOrAbort(context.progressCallback, kProgressChunk, static_cast<int>(length));
            if (sizeAnnounced) Report(context, kProgressReceived, static_cast<int>(total));
        }
    }
    verdict = reader.Finish();
    return 0;
}

std::wstring LoggedUrl(const wchar_t* url) {
    try {
        return EscapeControlCharacters(url ? url : L"");
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

}  // namespace

TransportResult HttpGetWinsock(std::string& responseHeaders, DownloadContext& context,
                               const wchar_t* url, CGenFile* outputFile, DWORD& statusOut) {
    return HttpGetWinsockIdleBound(responseHeaders, context, url, outputFile, statusOut,
                                   kIdleBoundSeconds, kHeaderDeadlineSeconds);
}

TransportResult HttpGetWinsockIdleBound(std::string& responseHeaders, DownloadContext& context,
                                        const wchar_t* url, CGenFile* outputFile, DWORD& statusOut,
                                        int idleBoundSeconds, int headerDeadlineSeconds) {
    // The URL may come from a peer's redirect: shown with its control
    // characters escaped, it stays one line.
    LogLine(L"HttpGetWinsock(%ls)", LoggedUrl(url).c_str());
    statusOut = 0;
    bool sizeAnnounced = false;

    DWORD rc = InitWinsock(context);
    if (rc != 0) {
        LogLine(L"ERROR:HttpGetWinsock, InitWinsock() returned 0x%08X", static_cast<unsigned>(rc));
        statusOut = rc;
        return kTransportStartFailed;
    }

    WinsockUrlParts parts;
    try {
        parts = SplitWinsockUrl(url, context.proxyMode, context.proxyHost, context.proxyPort);
    } catch (const std::bad_alloc&) {
        statusOut = ERROR_NOT_ENOUGH_MEMORY;
        return kTransportNoConnection;
    }

    // An empty or unknown host (unknown scheme, mode 1) ends here like a
    // failed connect; no socket exists yet.
    UniqueSocket connection;
    DWORD code = WSAHOST_NOT_FOUND;
    u_long address = ResolveHostAddress(parts.connectionHost.c_str());
    if (address != kNoAddress) code = WinsockTcpConnect(address, parts.connectionPort, connection.put());
    if (!connection) {
        LogLine(L"ERROR:HttpGetWinsock, WinsockTcpConnect() returned 0x%08X",
                static_cast<unsigned>(code));
        statusOut = code;
        return kTransportNoConnection;
    }

    TransportResult result = kTransportOk;
    IdleWatch idle(context, idleBoundSeconds);
    try {
        DWORD socks = 0;
        if (context.proxyMode == kProxySocks) {
            socks = SocksConnect(context.proxyUser.c_str(), statusOut, connection.Get(),
                                 parts.authority.c_str(), idle);
        }
        if (socks != 0) {
            result = static_cast<TransportResult>(socks);
        } else {
            SendHttpRequest(parts.authority, context, connection.Get(), parts.target);
            HttpVerdict verdict;
            DWORD writeFailed = ReceiveHttpResponse(outputFile, statusOut, context, connection.Get(),
                                                    sizeAnnounced, responseHeaders, idle,
                                                    static_cast<DWORD>(headerDeadlineSeconds) * 1000,
                                                    verdict);
            if (writeFailed != 0) {
                // The disk, not the network, failed: another attempt would
                // fail the same way.
                LogLine(L"ERROR:HttpGetWinsock, Write() returned 0x%08X",
                        static_cast<unsigned>(writeFailed));
                statusOut = writeFailed;
                result = kTransportNoConnection;
            } else if (verdict.result == kTransportTransient) {
                RaiseCode(verdict.status);
            } else {
                statusOut = verdict.status;
                result = verdict.result;
            }
        }
    } catch (DWORD failed) {
        statusOut = failed;
        LogLine(L"ERROR:HttpGetWinsock, catch returned 0x%08X", static_cast<unsigned>(failed));
        result = kTransportTransient;
    } catch (const UserAbort&) {
        result = kTransportCancelled;
    }

    // The one closing path after a connect: the end report first, then the
    // socket.
    if (sizeAnnounced) Report(context, kProgressDone, 0);
    connection.Reset();
    return result;
}

void SelectProxyAuthMode(const std::string& responseHeaders, DownloadContext& context) {
    context.authMode = ChooseProxyAuthMode(responseHeaders);
}
