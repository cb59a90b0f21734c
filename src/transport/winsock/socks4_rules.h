// The bytes of the SOCKS 4 CONNECT handshake, apart from the socket: the
// destination taken from the URL's authority, the request, and the reply's
// verdict. Pure functions; socks4.cpp sends and receives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace socks4 {

constexpr unsigned char kVersion = 4;
constexpr unsigned char kConnect = 1;
constexpr unsigned char kGranted = 90;    // 0x5A; anything else is a refusal
constexpr std::size_t kReplySize = 8;
constexpr std::size_t kFixedSize = 9;     // request without the user id's bytes
constexpr std::uint16_t kDefaultPort = 80;  // also for https: the tunnel carries plain HTTP

struct Destination {
    std::wstring host;  // authority up to its first ':'
    std::uint16_t port = kDefaultPort;
};
// Port: the number after the first ':', low 16 bits; 80 when absent or 0.
// Raises only std::bad_alloc.
Destination SplitDestination(std::wstring_view authority);
inline Destination SplitDestination(const wchar_t* authority) {
    return SplitDestination(authority ? std::wstring_view(authority) : std::wstring_view());
}

// Fills kFixedSize + userIdLength bytes at out. address is in network
// byte order, as the resolver gives it: its bytes go out as they lie in memory.
void FillConnectRequest(unsigned char* out, std::uint16_t port, std::uint32_t address,
                              const char* userId, std::size_t userIdLength);
// reply holds kReplySize bytes; VN is not examined.
inline bool Granted(const unsigned char* reply) { return reply[1] == kGranted; }

}  // namespace socks4
