// What the HTTP/1.0 transport over Winsock decides, apart from the sockets:
// the split of a URL into target, authority and connection, the request
// text, the reading of a response fed with the bytes received (header, body
// slices, the verdict at the end). Header lines are read through the one
// scanner (download/header_rules.h). Pure functions on bytes and text;
// http10.cpp calls them around recv and send. Only std::bad_alloc is ever
// raised.
#pragma once

#include "download/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes of response held while the header is incomplete (a longer header is
// no answer), and the size of each receive.
constexpr std::size_t kResponseBufferSize = 8192;

struct WinsockUrlParts {
    std::wstring target;          // request target of the request line
    std::wstring authority;       // host[:port] as written: the Host line and SOCKS destination
    std::wstring connectionHost;  // where the TCP connection goes; empty: no connection possible
    int connectionPort = 0;
    bool secure = false;          // "https://": only the default port differs, no TLS here
};

// Only "http://" and "https://" in lower case are recognised; any other URL,
// and any mode but 0, -1, 2 and 3, leaves every part empty. The port after
// the host's ':' is kept modulo 2^32; only its low 16 bits reach the wire.
WinsockUrlParts SplitWinsockUrl(std::wstring_view url, ProxyMode proxyMode,
                                std::wstring_view proxyHost, int proxyPort);
inline WinsockUrlParts SplitWinsockUrl(const wchar_t* url, ProxyMode proxyMode,
                                       std::wstring_view proxyHost, int proxyPort) {
    return SplitWinsockUrl(url ? std::wstring_view(url) : std::wstring_view(), proxyMode, proxyHost,
                           proxyPort);
}

// The whole GET request. The Proxy-Authorization line is present only with
// authMode 1 and a non-empty token, and only through an HTTP proxy: directly
// or through a SOCKS tunnel the request goes to the origin server, which must
// never see the proxy password. Whatever the pieces hold, no line carries a
// control character: in the target they are percent-escaped (a space too,
// which would split the request line), from the header values they are left
// out. A peer cannot smuggle a line into the request through a redirect.
std::string BuildHttpRequest(std::string_view target, std::string_view authority,
                             std::string_view agent, ProxyMode proxyMode, AuthMode authMode,
                             std::string_view proxyAuthToken);


// The status: the three digits after the version in the first line (blanks
// between them skipped), followed by a blank or the line end; anything else
// is no status, 0.
std::uint32_t ParseStatusLine(std::string_view headerText);

struct HttpHeaderFacts {
    std::uint32_t status = 0;
    // The first Content-Length line's signed number, clamped to int, for the
    // progress report; 0 when there is none.
    int contentLength = 0;
    // The body length the same line promises, for the short-body rule: its
    // unsigned number, saturating; 0 when there is none or it is signed.
    std::uint64_t promisedBody = 0;
};
// headerText runs from the status line through the end of the last header
// line.
HttpHeaderFacts ParseHttpHeader(std::string_view headerText);

struct HttpVerdict {
    TransportResult result = kTransportHttpStatus;
    std::uint32_t status = 0;
};

// Reads one response from the bytes received, in any pieces. The header
// phase holds at most kResponseBufferSize bytes and looks for the blank line
// only in what it holds; body bytes are handed back as slices of what was
// fed, never copied.
class HttpResponseReader {
public:
    struct Step {
        std::size_t consumed = 0;     // bytes of the feed taken; feed the rest again
        bool headerDone = false;      // this feed completed the header
        std::string_view body;        // body bytes of this feed (into the feed or the held header)
    };
    // Bytes the next receive may bring: the rest of the header's room, a
    // whole buffer in the body phase, 0 once the header has overrun its room.
    std::size_t Room() const;
    // Raises only std::bad_alloc, and only while the header is read.
    Step Feed(std::string_view bytes);

    bool HeaderDone() const { return phase_ == Phase::kBody; }
    // From the status line through the line end of the last header line, as
    // received; empty until the header is done.
    std::string_view HeaderText() const;
    const HttpHeaderFacts& Facts() const { return facts_; }
    // Only a 2xx body goes to the file.
    bool KeepsBody() const { return HeaderDone() && facts_.status / 100 == 2; }
    std::uint64_t BodyReceived() const { return bodyReceived_; }

    // Once the peer has closed (or the room is gone): 0 for 2xx or 304 read
    // whole, 2 with status 38 (ERROR_HANDLE_EOF) for a 2xx body shorter than
    // its Content-Length, 3 with the status for any other answer, 3 with
    // status 0 when no complete header arrived.
    HttpVerdict Finish() const;

private:
    enum class Phase { kHeader, kBody, kOverrun };
    Phase phase_ = Phase::kHeader;
    std::string held_;
    std::size_t headerLength_ = 0;
    HttpHeaderFacts facts_;
    std::uint64_t bodyReceived_ = 0;
};
