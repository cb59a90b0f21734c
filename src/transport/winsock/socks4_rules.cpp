// SOCKS 4 request and reply bytes; see socks4_rules.h.
#include "transport/winsock/socks4_rules.h"

#include "download/text_rules.h"

#include <cstring>

namespace socks4 {

/*
 * CONNECT request (client to proxy), integers most significant byte first:
 *
 *   +----+----+----+----+----+----+----+----+----+----+....+----+
 *   | VN | CD | DSTPORT |      DSTIP        | USERID       |NULL|
 *   +----+----+----+----+----+----+----+----+----+----+....+----+
 *      1    1      2              4           L bytes        1
 *   VN = 4, CD = 1 (CONNECT); L may be 0.
 *
 * Reply (proxy to client), always 8 bytes:
 *
 *   +----+----+----+----+----+----+----+----+
 *   | VN | CD | DSTPORT |      DSTIP        |
 *   +----+----+----+----+----+----+----+----+
 *      1    1      2              4
 *   CD = 90 granted; 91 rejected or failed, 92 and 93 identification
 *   failures. VN, DSTPORT and DSTIP are not used.
 */

Destination SplitDestination(std::wstring_view authority) {
    Destination destination;
    std::size_t colon = authority.find(L':');
    destination.host.assign(authority.substr(0, colon));
    if (colon != std::wstring_view::npos) {
        auto port = static_cast<std::uint16_t>(text::ParseDecimalWrapping(authority.substr(colon + 1)) & 0xFFFF);
        if (port != 0) destination.port = port;
    }
    return destination;
}

void FillConnectRequest(unsigned char* out, std::uint16_t port, std::uint32_t address,
                              const char* userId, std::size_t userIdLength) {
    out[0] = kVersion;
    out[1] = kConnect;
    out[2] = static_cast<unsigned char>(port >> 8);
    out[3] = static_cast<unsigned char>(port & 0xFF);
    std::memcpy(out + 4, &address, 4);  // already in network order
    if (userIdLength) std::memcpy(out + 8, userId, userIdLength);
    out[8 + userIdLength] = 0;
}

}  // namespace socks4
