// The deciding rules of the WinInet transport, apart from the calls into
// WinInet: the URL split, the request flags, the NTLM account split, the
// proxy text of the root handle, the bounds on what WinInet hands back and
// the meaning of statuses for an attempt (which failed calls are transient
// is failure_rules.h's to say). Pure functions on text
// and numbers; used by the binding and by HTTP over WinInet. Only the
// copying ones may raise, and only std::bad_alloc.
#pragma once

#include "download/vocabulary.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace wininet {

constexpr unsigned long kMaxPort = 65535;

// "http://" or "https://" (case-sensitive), host, optional ":port", path.
// False, writing nothing, for anything else (a relative address, another
// scheme). A missing or zero port becomes 80 or 443; a number past 65535
// gives 65536, which the caller refuses, never a wrapped-around port. A
// missing path becomes "/".
bool SplitUrl(const wchar_t* url, std::wstring& host, int& port, std::wstring& path);

// Whether the URL takes the secure request flag.
bool IsSecureUrl(const wchar_t* url);

// Request flags: reload, no cache write, keep-alive, no auto-redirect, no
// cookies, pragma no-cache, and the secure flag for https.
std::uint32_t RequestFlags(bool secure);

// An NTLM proxy user "domain\user": split at the first backslash (the user
// part keeps any further one). False, writing nothing, without a backslash.
bool SplitNtlmUser(const std::wstring& proxyUser, std::wstring& domain, std::wstring& user);

// The proxy text of an explicit HTTP proxy root handle: host, ':', port.
std::wstring ProxyText(const std::wstring& host, int port);

// What a binding without a root handle reports: the thread's last error, or
// kErrNoRootHandle when no call left one.
std::uint32_t NoRootHandleCode(std::uint32_t lastError);

// Result of an answered request whose body (if any) was read: 0 for 2xx and
// 304, 3 for every other status.
TransportResult StatusResult(std::uint32_t status);

// The longest response header block taken from WinInet, in characters. A
// longer one fails the attempt: no update server sends one, and the driver
// would otherwise search a block of any size held in memory.
constexpr std::uint64_t kHeaderCapUnits = 64 * 1024;

// Whether a header block whose size WinInet reports in bytes of UTF-16 text
// (terminator excluded) is past the cap.
bool HeaderBlockTooLong(std::uint64_t reportedBytes);

// The announced body length when WinInet's numeric query failed (a value
// of 2^32 or more): the Content-Length header's text, read as a saturating
// decimal, so a length past any file still shows a cut body as short.
std::uint64_t ContentLengthFromText(std::wstring_view text);

// Whether the body ended before its announced length.
bool BodyShort(bool lengthKnown, std::uint64_t announced, std::uint64_t received);

// What the root handle says about its proxy, as far as it could be read.
struct ProxyFacts {
    bool proxyNamed = false;   // access type "proxy": a fixed proxy is named
    bool autoConfig = false;   // automatic configuration (script or detection)
    bool bypassKnown = false;  // the bypass list below was read whole
    std::wstring_view bypass;  // entries separated by ';' or blanks
};

// Whether the proxy user and password may be handed to WinInet for a request
// to this host. WinInet answers any 407 with them, an origin's too, so they
// go only where the request surely goes through the proxy: a named proxy
// whose bypass list cannot match the host ("<local>": a host without a dot;
// '*' matches any run of characters; an entry's scheme and port are not
// compared, so such an entry matches more hosts, never fewer), and never for
// the loopback names WinInet sends direct by itself. An unread bypass list
// leaves only the built-in update host. Automatic configuration picks a
// proxy per request, unknown beforehand: the credentials go, as before.
bool ProxyCredentialsAllowed(const ProxyFacts& facts, std::wstring_view host,
                                    std::wstring_view updateHost);

}  // namespace wininet
