// The bytes of the SOCKS 4 CONNECT handshake, apart from the socket: the
// destination taken from the URL's authority, the request, and the reply's
// verdict. Pure functions; socks4.cpp sends and receives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr unsigned char kSocks4Version = 4;
constexpr unsigned char kSocks4Connect = 1;
constexpr unsigned char kSocks4Granted = 90;    // 0x5A; anything else is a refusal
constexpr std::size_t kSocks4ReplySize = 8;
constexpr std::size_t kSocks4FixedSize = 9;     // request without the user id's bytes
constexpr std::uint16_t kSocks4DefaultPort = 80;  // also for https: the tunnel carries plain HTTP

struct SocksDestination {
    std::wstring host;  // authority up to its first ':'
    std::uint16_t port = kSocks4DefaultPort;
};
// Port: the number after the first ':', low 16 bits; 80 when absent or 0.
// Raises only std::bad_alloc.
SocksDestination SplitSocksDestination(std::wstring_view authority);
inline SocksDestination SplitSocksDestination(const wchar_t* authority) {
    return SplitSocksDestination(authority ? std::wstring_view(authority) : std::wstring_view());
}

// Fills kSocks4FixedSize + userIdLength bytes at out. address is in network
// byte order, as the resolver gives it: its bytes go out as they lie in memory.
void FillSocks4ConnectRequest(unsigned char* out, std::uint16_t port, std::uint32_t address,
                              const char* userId, std::size_t userIdLength);
// reply holds kSocks4ReplySize bytes; VN is not examined.
inline bool Socks4Granted(const unsigned char* reply) { return reply[1] == kSocks4Granted; }
