// HTTP/1.0 transport over Winsock: one attempt, one connection, one GET.
// Sits on the TCP layer (tcp.cpp), the SOCKS handshake (socks4.cpp) and the
// rules in http_rules.cpp, which read the response as it is fed; used by the
// download driver. Inside the attempt a failed call raises its code as a
// DWORD and a cancel raises UserAbort; HttpGetWinsock catches exactly these
// two.
#include "transport/winsock/http10.h"

#include "download/attempt_failure.h"
#include "download/narrow_text.h"
#include "download/secret_text.h"
#include "download/bounds_rules.h"
#include "download/escape_rules.h"
#include "download/failure_rules.h"
#include "download/vocabulary.h"
#include "download/log_progress.h"
#include "download/progress_report.h"
#include "transport/winsock/http_rules.h"
#include "transport/winsock/socks4.h"
#include "transport/winsock/tcp.h"

#include <new>

namespace {

// Narrow copies and the request text are small, but an allocation failure
// must still end the attempt cleanly: it is raised like a failed call.
void SendHttpRequest(const std::wstring& authority, DownloadContext& context, SOCKET s,
                     const std::wstring& target) {
    NarrowBuffer narrowTarget = WideToNarrow(target.c_str());
    NarrowBuffer narrowAuthority = WideToNarrow(authority.c_str());
    NarrowBuffer narrowAgent = WideToNarrow(userAgent);
    if (!narrowTarget || !narrowAuthority || !narrowAgent) RaiseNoMemory();
    std::string request;
    WithoutBadAlloc([&] {
        request = BuildHttpRequest(narrowTarget.get(), narrowAuthority.get(), narrowAgent.get(),
                                   context.proxyMode, context.authMode, context.proxyAuthToken);
    });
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

// An answer that ends the attempt for good, not worth a retry: the
// disk failed, or the body would pass the download cap.
struct FinalFailure {
    DWORD code = 0;  // 0: none
    const wchar_t* what = L"";
};

// The body's progress below the slow-retrieval floor: a wait that ran out,
// worth another attempt.
void CheckFloor(bounds::ProgressFloor& floor, DWORD windowMs) {
    if (floor.Holds(GetTickCount())) return;
    LogLine(L"ERROR:HttpGetWinsock, fewer than %u bytes in %u s", static_cast<unsigned>(bounds::kSlowFloorBytes),
            static_cast<unsigned>(windowMs / 1000));
    RaiseCode(ERROR_TIMEOUT);
}

// Reads the answer until the server closes (or the header overruns its
// room): each receive is fed to the reader, and its body slices go straight
// to the file while the status is 2xx. Gives the reader's verdict, or a
// final failure, which ends the reading at once: a failed Write, or a body
// (kept or not) past the download cap, announced or received; an announced
// one ends it before any body byte is written. Once the header is in, the
// body must keep to the slow-retrieval floor over windows of slowWindowMs.
FinalFailure ReceiveHttpResponse(CGenFile* outputFile, DWORD& statusOut, ProgressBracket& progress,
                                 SOCKET s, std::string& responseHeaders,
                                 IdleWatch& idle, DWORD headerDeadlineMs, DWORD slowWindowMs,
                                 HttpVerdict& verdict) {
    char buffer[kResponseBufferSize + 1];
    HttpResponseReader reader;
    bool headerDone = false;
    const DWORD requestSent = GetTickCount();
    bounds::ProgressFloor floor(requestSent, slowWindowMs);
    while (std::size_t room = reader.Room()) {
        int n = 0;
        DWORD rc = ReceiveWithTimeout(s, buffer, static_cast<int>(room), &n);
        if (rc == ERROR_TIMEOUT) {
            idle.Idle();
            // A listener that keeps answering the idle reports decides on
            // silence; the floor holds all the same.
            if (headerDone) CheckFloor(floor, slowWindowMs);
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
            WithoutBadAlloc([&] { step = reader.Feed(bytes); });
            if (step.consumed == 0) break;
            bytes.remove_prefix(step.consumed);
            if (step.headerDone) {
                headerDone = true;
                floor = bounds::ProgressFloor(GetTickCount(), slowWindowMs);
                const HttpHeaderFacts& facts = reader.Facts();
                if (reader.KeepsBody() && !bounds::AnnouncedWithinCap(facts.promisedBody)) {
                    return {kErrDownloadTooLarge, L"Content-Length past the cap"};
                }
                statusOut = facts.status;
                if (facts.contentLength != 0) progress.AnnounceSigned(facts.contentLength);
                // Kept as received: the driver reads a redirect's location
                // from it, and a location's case matters.
                WithoutBadAlloc([&] { responseHeaders.assign(reader.HeaderText()); });
            }
            // The reader has already counted this slice.
            if (!bounds::BodyWithinCap(reader.BodyReceived() - step.body.size(), step.body.size())) {
                return {kErrDownloadTooLarge, L"body past the cap"};
            }
            floor.Add(step.body.size());
            // A receive that ended exactly with the header carries no piece
            // to report: a kind-6 report of 0 would read as an idle second.
            if (step.body.empty() || !outputFile || !reader.KeepsBody()) continue;
            auto length = static_cast<DWORD>(step.body.size());
            if (!outputFile->Write(step.body.data(), length, nullptr)) return {WriteFailureCode(), L"Write()"};
            progress.Piece(length);
        }
        if (headerDone) CheckFloor(floor, slowWindowMs);
    }
    verdict = reader.Finish();
    return {};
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
    // The URL may come from a peer's redirect: shown with its control
    // characters escaped, it stays one line.
    LogLine(L"HttpGetWinsock(%ls)", LoggedUrl(url).c_str());
    statusOut = 0;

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
        return failure::Classify(failure::Point::kBeforeConnection, statusOut);
    }

    // An empty or unknown host (unknown scheme, mode 1) ends here like a
    // failed connect; no socket exists yet.
    UniqueSocket connection;
    DWORD code = WSAHOST_NOT_FOUND;
    u_long address = ResolveHostAddress(parts.connectionHost.c_str());
    if (address != kNoAddress) code = WinsockTcpConnect(address, parts.connectionPort, connection.Put());
    if (!connection) {
        LogLine(L"ERROR:HttpGetWinsock, WinsockTcpConnect() returned 0x%08X",
                static_cast<unsigned>(code));
        statusOut = code;
        return failure::Classify(failure::Point::kBeforeConnection, code);
    }

    TransportResult result = kTransportOk;
    IdleWatch idle(context);
    ProgressBracket progress(context);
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
            FinalFailure failed = ReceiveHttpResponse(outputFile, statusOut, progress, connection.Get(),
                                                      responseHeaders, idle,
                                                      context.limits.headerDeadlineMs,
                                                      context.limits.slowWindowMs, verdict);
            if (failed.code != 0) {
                // The disk failed, or the peer sends more than any update
                // is: another attempt would end the same way.
                LogLine(L"ERROR:HttpGetWinsock, %ls returned 0x%08X", failed.what,
                        static_cast<unsigned>(failed.code));
                statusOut = failed.code;
                result = failure::Classify(failure::Point::kFinal, failed.code);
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
        result = failure::Classify(failure::Point::kOnConnection, failed);
    } catch (const UserAbort&) {
        result = kTransportCancelled;
    }

    // The one closing path after a connect: the end report first, then the
    // socket.
    progress.Close();
    connection.Reset();
    return result;
}
