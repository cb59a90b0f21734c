// SOCKS 4 handshake of the Winsock transport. Sits on the TCP layer's
// resolver and timed send/receive and on the wire bytes of socks4_rules.cpp;
// HttpGetWinsock owns the socket and closes it whatever happens here.
#include "transport/winsock/socks4.h"

#include "download/attempt_failure.h"
#include "download/narrow_text.h"
#include "download/vocabulary.h"
#include "download/log_progress.h"
#include "transport/winsock/tcp.h"

#include <cstdlib>
#include <cstring>
#include <new>

DWORD SocksConnect(const wchar_t* proxyUser, DWORD& statusOut, SOCKET s, const wchar_t* authority,
                   IdleWatch& idle) {
    socks4::Destination destination;
    try {
        destination = socks4::SplitDestination(authority);
    } catch (const std::bad_alloc&) {
        return kTransportNoMemory;
    }
    // An unresolvable destination would go out as 255.255.255.255 and only
    // be refused by the proxy; it is told apart here, before any byte is
    // sent, as the same failure as an unresolvable direct host.
    u_long address = ResolveHostAddress(destination.host.c_str());
    if (address == kNoAddress) {
        statusOut = WSAHOST_NOT_FOUND;
        return kTransportNoConnection;
    }

    NarrowBuffer userId = WideToNarrow(proxyUser ? proxyUser : L"");
    if (!userId) return kTransportNoMemory;
    std::size_t userIdLength = std::strlen(userId.get());
    std::unique_ptr<unsigned char[], FreeDeleter> request(
        static_cast<unsigned char*>(std::malloc(socks4::kFixedSize + userIdLength)));
    if (!request) return kTransportNoMemory;
    socks4::FillConnectRequest(request.get(), destination.port, address, userId.get(), userIdLength);
    userId.reset();

    // Whatever is raised from here on releases the request on its way out.
    int sent = 0;
    DWORD rc = SendWithTimeout(s, reinterpret_cast<const char*>(request.get()),
                               static_cast<int>(socks4::kFixedSize + userIdLength), &sent);
    if (rc != 0) RaiseCode(rc);

    // One byte more for the zero ReceiveWithTimeout puts after the data.
    unsigned char reply[socks4::kReplySize + 1] = {};
    constexpr int kReplySize = static_cast<int>(socks4::kReplySize);
    int received = 0;
    while (received < kReplySize) {
        int n = 0;
        rc = ReceiveWithTimeout(s, reinterpret_cast<char*>(reply) + received, kReplySize - received, &n);
        if (rc == ERROR_TIMEOUT) {
            idle.Idle();
            continue;
        }
        if (rc != 0) RaiseCode(rc);
        // A proxy that hangs up mid-reply would otherwise be read forever.
        if (n == 0) RaiseCode(kErrPeerClosedEarly);
        idle.Active();
        received += n;
    }
    request.reset();

    if (socks4::Granted(reply)) return 0;
    statusOut = reply[1];
    return kTransportHttpStatus;
}
