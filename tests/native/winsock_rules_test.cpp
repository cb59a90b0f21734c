// The deciding logic of the Winsock transport, without sockets: URL split,
// request text, the response reader fed in pieces, the status and length
// facts and the SOCKS 4 bytes. Each test is a table;
// every failing row is reported.
#include "transport/winsock/http_rules.h"
#include "transport/winsock/socks4_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Renders bytes as uppercase hex pairs joined by single spaces, so a wire request can be compared
// with a readable literal. For example, {0x04, 0x1F} gives "04 1F", and an empty vector gives an
// empty string.
std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        // The space goes only between pairs, never before the first or after the last.
        if (!out.empty()) out += ' ';
        // The high nibble comes first. For 0x1F, 0x1F >> 4 is 1 and gives '1', then 0x1F & 15 is
        // 15 and gives 'F'.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// An IPv4 address in network byte order, as the resolver gives it.
std::uint32_t Address(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    std::uint32_t address;
    // Copying the four bytes in the order given puts a first in memory on any host, so Address(10,
    // 0, 0, 1) is stored as 0A 00 00 01. Building the value with shifts would instead make the
    // memory order depend on the host's endianness.
    std::memcpy(&address, bytes, 4);
    return address;
}

// Each row gives a URL and a mode and expects the request target, the Host authority and where to
// connect. The table shows that a missing, empty, zero or non-numeric port falls back to the
// scheme's default. Leading spaces and trailing junk around digits are ignored, so "  81x" gives
// 81. A query with no path stays in the authority while the target becomes "/".
TEST(SplitWinsockUrl, TableOfUrlsAndModes) {
    struct Case {
        const wchar_t* url;
        ProxyMode mode;
        const wchar_t* target;
        const wchar_t* authority;
        const wchar_t* host;
        // The refused rows expect 0 here, next to their empty strings.
        int port;
    } cases[] = {
        {L"http://update.quarn.com/files/emupdate/20150209.cab", kProxyDirect,
         L"/files/emupdate/20150209.cab", L"update.quarn.com", L"update.quarn.com", 80},
        {L"http://origin.test:8080/a?b=c#frag", kProxyDirect, L"/a?b=c#frag", L"origin.test:8080",
         L"origin.test", 8080},
        {L"http://origin.test", kProxyDirect, L"/", L"origin.test", L"origin.test", 80},
        {L"http://origin.test?x", kProxyDirect, L"/", L"origin.test?x", L"origin.test?x", 80},
        {L"https://origin.test/s", kProxyDirect, L"/s", L"origin.test", L"origin.test", 443},
        {L"https://origin.test:0/s", kProxyDirect, L"/s", L"origin.test:0", L"origin.test", 443},
        {L"http://origin.test:/s", kProxyDirect, L"/s", L"origin.test:", L"origin.test", 80},
        {L"http://origin.test:  81x/s", kProxyDirect, L"/s", L"origin.test:  81x", L"origin.test", 81},
        {L"http://origin.test:abc/s", kProxyDirect, L"/s", L"origin.test:abc", L"origin.test", 80},
        // -1 goes direct; the proxy host is not used.
        {L"http://origin.test:81/s", kProxyInvalid, L"/s", L"origin.test:81", L"origin.test", 81},
        // Through an HTTP proxy the whole URL is the target.
        {L"http://origin.test:8080/a?b", kProxyHttp, L"http://origin.test:8080/a?b",
         L"origin.test:8080", L"proxy.test", 3128},
        {L"https://origin.test/a", kProxyHttp, L"https://origin.test/a", L"origin.test",
         L"proxy.test", 3128},
        {L"http://origin.test:8080/a", kProxySocks, L"/a", L"origin.test:8080", L"proxy.test", 3128},
    };
    // Not for this transport: every part stays empty.
    const struct {
        // These rows cover an uppercase or mixed-case scheme, a relative path, ftp, an empty or
        // null URL, the IE-settings mode and the unknown mode 7.
        const wchar_t* url;
        ProxyMode mode;
    } refused[] = {
        {L"HTTP://origin.test/a", kProxyDirect}, {L"Http://origin.test/a", kProxyDirect},
        {L"/files/relative.cab", kProxyDirect},  {L"ftp://origin.test/a", kProxyHttp},
        {L"", kProxyDirect},                     {nullptr, kProxyDirect},
        {L"http://origin.test/a", kProxyIE},     {L"http://origin.test/a", 7},
    };
    // Both tables are merged into one vector so that a single loop reports every failing row, not
    // just the first.
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    for (const auto& r : refused) rows.push_back({r.url, r.mode, L"", L"", L"", 0});
    for (const Case& c : rows) {
        // Every row passes the same proxy.test:3128. Only the HTTP and SOCKS modes show it as the
        // connection endpoint; the other modes connect to the origin.
        WinsockUrlParts parts = SplitWinsockUrl(c.url, c.mode, L"proxy.test", 3128);
        SCOPED_TRACE(testing::Message() << c.url << " mode " << c.mode);
        // Comparing a const wchar_t* with the std::wstring field compares content, not pointers.
        EXPECT_EQ(c.target, parts.target);
        EXPECT_EQ(c.authority, parts.authority);
        EXPECT_EQ(c.host, parts.connectionHost);
        EXPECT_EQ(c.port, parts.connectionPort);
    }
}

TEST(BuildHttpRequest, FiveLinesAndTheBasicLineOnlyWhenItApplies) {
    // This text is common to every row; only the optional Basic line and the ending differ.
    const std::string head =
        "GET /files/emupdate/20150209.cab HTTP/1.0\r\n"
        "Host: update.quarn.com:8080\r\n"
        "Pragma: no-cache\r\n"
        "User-Agent: Pullar/5.00 (unknown)\r\n";
    struct Case {
        ProxyMode proxyMode;
        AuthMode authMode;
        const char* token;
        bool authLine;
    } cases[] = {
        {kProxyHttp, kAuthNone, "dXNlcjpwYXNz", false},
        {kProxyHttp, kAuthBasic, "dXNlcjpwYXNz", true},
        {kProxyHttp, kAuthBasic, "", false},
        {kProxyHttp, kAuthOther, "dXNlcjpwYXNz", false},
        // The origin server never gets the proxy's credentials.
        {kProxyDirect, kAuthBasic, "dXNlcjpwYXNz", false},
        {kProxyInvalid, kAuthBasic, "dXNlcjpwYXNz", false},
        {kProxySocks, kAuthBasic, "dXNlcjpwYXNz", false},
    };
    for (const Case& c : cases) {
        std::string expected = head;
        // The Basic line goes after User-Agent and before the blank line that closes the header.
        if (c.authLine) expected += std::string("Proxy-Authorization: Basic ") + c.token + "\r\n";
        expected += "\r\n";
        EXPECT_EQ(expected, BuildHttpRequest("/files/emupdate/20150209.cab", "update.quarn.com:8080",
                                             "Pullar/5.00 (unknown)", c.proxyMode, c.authMode,
                                             c.token))
            << "proxyMode " << c.proxyMode << " authMode " << c.authMode << " token '" << c.token
            << "'";
    }
}

// A redirect's location or a hostile setting cannot add a line: the target
// is percent-escaped, header values lose their control characters.
TEST(BuildHttpRequest, ControlCharactersNeverReachALine) {
    // The fields are std::string so that row two's five-byte token, with its embedded zero byte,
    // survives. A const char* would stop at that zero.
    struct Case {
        std::string target, authority, agent, token;
        std::string expected;
    } cases[] = {
        {"/files/emupdate/20150209.cab\rX-Injected: 1", "h", "a", "t",
         "GET /files/emupdate/20150209.cab%0DX-Injected:%201 HTTP/1.0\r\nHost: h\r\n"
         "Pragma: no-cache\r\nUser-Agent: a\r\nProxy-Authorization: Basic t\r\n\r\n"},
        {"/a\nb\tc d", "h\r\nX: 1", "a\x7F" "b", std::string("t\0u\r\n", 5),
         "GET /a%0Ab%09c%20d HTTP/1.0\r\nHost: hX: 1\r\n"
         "Pragma: no-cache\r\nUser-Agent: ab\r\nProxy-Authorization: Basic tu\r\n\r\n"},
        // Bytes above 0x7F are no control characters and pass as they are.
        {"/caf\xE9", "h\xE9", "a", "t",
         "GET /caf\xE9 HTTP/1.0\r\nHost: h\xE9\r\n"
         "Pragma: no-cache\r\nUser-Agent: a\r\nProxy-Authorization: Basic t\r\n\r\n"},
    };
    // Each row uses the HTTP proxy with Basic auth and a non-empty token, so the
    // Proxy-Authorization line is always present. The table shows CR, LF, tab and space in the
    // target become %0D, %0A, %09 and %20, while CR, LF, NUL and 0x7F are dropped from header
    // values. For example, "h\r\nX: 1" becomes the Host value "hX: 1".
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected,
                  BuildHttpRequest(c.target, c.authority, c.agent, kProxyHttp, kAuthBasic, c.token))
            << c.target;
    }
}

// ParseHttpHeader reads the status and the Content-Length line, whose name matches in any case and
// may have spaces after its colon. A value that is not a number reads as 0.
TEST(ParseHttpHeader, StatusAndContentLength) {
    struct Case {
        const char* header;
        std::uint32_t status;
        // This value saturates. For example, 99999999999 gives INT_MAX, -99999999999 gives
        // INT_MIN, while -3 stays -3.
        int contentLength;
        // This field keeps the full unsigned amount and turns negatives into 0. So 4294967296
        // stays 4294967296 while contentLength reads INT_MAX, and -3 promises 0.
        std::uint64_t promisedBody;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", 200, 5, 5},
        {"HTTP/1.1 200 OK\r\n", 200, 0, 0},
        {"HTTP/1.0 404 Not Found\r\nCONTENT-length:12\r\n", 404, 12, 12},
        {"HTTP/1.0   302 Found\r\nLocation: /x\r\n", 302, 0, 0},
        {"HTTP/1.0 304\r\n", 304, 0, 0},
        {"HTTP/1.0 200\tOK\r\n", 200, 0, 0},
        {"HTTP/1.0 200 OK\r\ncontent-length:   -3\r\n", 200, -3, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n", 200, 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n", 200, INT_MAX, 99999999999u},
        {"HTTP/1.0 200 OK\r\nContent-Length: -99999999999\r\n", 200, INT_MIN, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n", 200, INT_MAX, 4294967296u},
        // Only the line of that name, not a longer name ending in it.
        {"HTTP/1.0 200 OK\r\nX-Original-Content-Length: 7\r\nContent-Length: 9\r\n", 200, 9, 9},
        {"HTTP/1.0 200 OK\r\nX-Original-Content-Length: 7\r\n", 200, 0, 0},
        // An empty value does not reach into the next line.
        {"HTTP/1.0 200 OK\r\nContent-Length:\r\n", 200, 0, 0},
    };
    // Headers that give no status (nor a length: none has the line). The
    // status is exactly three digits after the version, nothing else: no
    // number read modulo 2^32, no digits from another line.
    const char* noStatus[] = {
        "HTTP/1.0 -200 OK\r\n", "NOSPACE\r\n",        "HTTP/1.0 2x00 OK\r\n",
        "HTTP/1.0 4294967496 OK\r\n", "HTTP/1.0 2000 OK\r\n", "HTTP/1.0 20 OK\r\n",
        "HTTP/1.0 200OK\r\n",         "HTTP/1.0\r\nX: 200 OK\r\n", "HTTP/1.0 200\rX\r\n",
    };
    // The noStatus headers are appended with all three facts expected to be 0.
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    for (const char* header : noStatus) rows.push_back({header, 0, 0, 0});
    for (const Case& c : rows) {
        HttpHeaderFacts facts = ParseHttpHeader(c.header);
        EXPECT_EQ(c.status, facts.status) << c.header;
        EXPECT_EQ(c.contentLength, facts.contentLength) << c.header;
        EXPECT_EQ(c.promisedBody, facts.promisedBody) << c.header;
    }
}

// ---- the response reader ---------------------------------------------------

struct ReadResult {
    // This is set from the reader after the last feed, not from any one step.
    bool headerDone = false;
    // This counts the steps that reported the header as complete. The test expects exactly one
    // when the header completes and none otherwise.
    int headerEvents = 0;
    // The header text is copied at the step that completed the header.
    std::string headerText;
    // This joins every step's body in order, so the result does not depend on where the pieces
    // were split.
    std::string body;
    HttpVerdict verdict;
};

// Feeds bytes in pieces of at most `piece` bytes, each no larger than the
// reader's room (as a receive would be), until the room is gone.
ReadResult Read(const std::string& bytes, std::size_t piece) {
    HttpResponseReader reader;
    ReadResult out;
    std::size_t at = 0;
    // The loop stops when the input runs out or the reader has no room left. A header that fills
    // the whole buffer without a blank line leaves the rest of the input unfed, as a receive into
    // a full buffer would.
    while (at < bytes.size() && reader.Room() > 0) {
        // For example, pieces of 3 with 2 bytes left and room to spare feed 2 bytes.
        std::size_t n = std::min({piece, reader.Room(), bytes.size() - at});
        HttpResponseReader::Step step = reader.Feed(std::string_view(bytes).substr(at, n));
        // A feed no larger than the room must be taken whole.
        EXPECT_EQ(n, step.consumed);
        at += step.consumed;
        if (step.headerDone) {
            ++out.headerEvents;
            out.headerText = std::string(reader.HeaderText());
        }
        out.body.append(step.body);
    }
    // This is read before Finish, so it reflects what was fed and not any change Finish makes.
    out.headerDone = reader.HeaderDone();
    // Finish judges everything fed, including a body shorter than promised.
    out.verdict = reader.Finish();
    return out;
}

TEST(HttpResponseReader, VerdictsAndBodyInAnyPieces) {
    // These bytes fill the whole room with no line end, so the blank line appended in that row is
    // never fed.
    const std::string noBlank(kResponseBufferSize, 'a');
    // The blank line at the very end of the room still counts; one byte
    // later it is out of reach.
    const std::string fitsExactly = std::string(kResponseBufferSize - 4, 'h') + "\r\n\r\nbody";
    const std::string oneTooLong = std::string(kResponseBufferSize - 3, 'h') + "\r\n\r\nbody";
    struct Case {
        const char* name;
        std::string bytes;
        bool headerDone;
        std::string headerText;
        std::string body;
        TransportResult result;
        // This holds the HTTP status, or kErrPeerClosedEarly when a 2xx body ends before its
        // promised length. A non-2xx response cut short keeps its own status. No status, or a
        // header never completed, gives 0.
        std::uint32_t status;
    } cases[] = {
        {"200 with its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello", kTransportOk, 200},
        {"no length", "HTTP/1.0 200 OK\r\n\r\nxyz", true, "HTTP/1.0 200 OK\r\n", "xyz", kTransportOk, 200},
        {"longer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nxyz", true,
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n", "xyz", kTransportOk, 200},
        {"2xx cut short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello", true,
         "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n", "hello", kTransportTransient, kErrPeerClosedEarly},
        {"2xx with a length past 2^32, cut", "HTTP/1.0 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello",
         true, "HTTP/1.0 200 OK\r\nContent-Length: 4294967301\r\n", "hello", kTransportTransient,
         kErrPeerClosedEarly},
        {"404 cut short is still 404", "HTTP/1.0 404 Not Found\r\nContent-Length: 99\r\n\r\nshort", true,
         "HTTP/1.0 404 Not Found\r\nContent-Length: 99\r\n", "short", kTransportHttpStatus, 404},
        {"2xx with none of its body", "HTTP/1.0 206 Partial\r\nContent-Length: 10\r\n\r\n", true,
         "HTTP/1.0 206 Partial\r\nContent-Length: 10\r\n", "", kTransportTransient, kErrPeerClosedEarly},
        {"mixed case kept", "HTTP/1.0 200 OK\r\nCONTENT-length: 5\r\nX-Tag: AbC\r\n\r\n12345", true,
         "HTTP/1.0 200 OK\r\nCONTENT-length: 5\r\nX-Tag: AbC\r\n", "12345", kTransportOk, 200},
        {"304", "HTTP/1.0 304 Not Modified\r\n\r\n", true, "HTTP/1.0 304 Not Modified\r\n", "", kTransportOk,
         304},
        {"status past 32 bits", "HTTP/1.0 4294967496 OK\r\n\r\nbody", true, "HTTP/1.0 4294967496 OK\r\n",
         "body", kTransportHttpStatus, 0},
        {"closed before the blank line", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", false, "", "",
         kTransportHttpStatus, 0},
        {"LF LF is no blank line", "HTTP/1.0 200 OK\n\nbody", false, "", "", kTransportHttpStatus, 0},
        {"no space in the status line", "garbage\r\n\r\nbody", true, "garbage\r\n", "body",
         kTransportHttpStatus, 0},
        {"8192 bytes without a blank line", noBlank + "\r\n\r\n", false, "", "", kTransportHttpStatus, 0},
        {"blank line ends the room", fitsExactly, true, fitsExactly.substr(0, kResponseBufferSize - 2),
         "body", kTransportHttpStatus, 0},
        {"blank line one byte past the room", oneTooLong, false, "", "", kTransportHttpStatus, 0},
        // A zero byte from the peer does not hide what follows it.
        {"zero byte in the header", std::string("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\nz", 28), true,
         std::string("HTTP/1.0 200 OK\r\nX: a\0b\r\n", 25), "z", kTransportOk, 200},
    };
    for (const Case& c : cases) {
        // Pieces of 1, 3, 4096 and a whole buffer place the CRLF CRLF split at different points;
        // every row must give the same outcome for each.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4096), kResponseBufferSize}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ReadResult r = Read(c.bytes, piece);
            EXPECT_EQ(c.headerDone, r.headerDone);
            EXPECT_EQ(c.headerDone ? 1 : 0, r.headerEvents);
            EXPECT_EQ(c.headerText, r.headerText);
            EXPECT_EQ(c.body, r.body);
            EXPECT_EQ(c.result, r.verdict.result);
            EXPECT_EQ(c.status, r.verdict.status);
        }
    }
}

TEST(HttpResponseReader, RoomAndWhatAFeedTakes) {
    HttpResponseReader reader;
    EXPECT_EQ(kResponseBufferSize, reader.Room());
    // A feed larger than the header's room takes only the room.
    std::string big(kResponseBufferSize + 10, 'a');
    // A feed larger than the room takes only the room. After that the room is 0 and a further feed
    // takes nothing.
    HttpResponseReader::Step step = reader.Feed(big);
    EXPECT_EQ(kResponseBufferSize, step.consumed);
    EXPECT_EQ(0u, reader.Room());
    EXPECT_EQ(0u, reader.Feed("more").consumed);
    // Header and body in one feed: the feed is taken whole, the body handed
    // back, and the body phase has a whole buffer of room.
    HttpResponseReader second;
    // This feed is 20 bytes: a 16-byte status line with its CRLF, a 2-byte blank line and a 2-byte
    // body.
    step = second.Feed("HTTP/1.0 206 P\r\n\r\nab");
    EXPECT_TRUE(step.headerDone);
    EXPECT_EQ(20u, step.consumed);
    EXPECT_EQ("ab", step.body);
    EXPECT_TRUE(second.KeepsBody());
    // Once the header is complete, the body phase starts with a whole buffer of room again.
    EXPECT_EQ(kResponseBufferSize, second.Room());
    step = second.Feed("cd");
    EXPECT_FALSE(step.headerDone);
    EXPECT_EQ("cd", step.body);
    // The 2 bytes handed back with the header and the 2 bytes of the next feed add up to 4.
    EXPECT_EQ(4u, second.BodyReceived());
    // Only a 2xx body is kept.
    HttpResponseReader notFound;
    // A 404 response does not keep its body, even though bytes follow the blank line.
    notFound.Feed("HTTP/1.0 404 N\r\n\r\nab");
    EXPECT_FALSE(notFound.KeepsBody());
}

// ---- SOCKS 4 -----------------------------------------------------------------

TEST(SplitSocksDestination, HostAndPortOfTheAuthority) {
    // The port is kept as its low 16 bits after parsing. For example, 65617 - 65536 = 81, while a
    // port of 0 or a missing port falls back to 80. An empty or null authority gives an empty host
    // and port 80.
    struct Case {
        const wchar_t* authority;
        const wchar_t* host;
        std::uint16_t port;
    } cases[] = {
        {L"origin.test", L"origin.test", 80},
        {L"origin.test:8080", L"origin.test", 8080},
        {L"origin.test:0", L"origin.test", 80},
        {L"origin.test:", L"origin.test", 80},
        {L"origin.test: 443", L"origin.test", 443},
        {L"origin.test:65616", L"origin.test", 80},  // low 16 bits of 65616
        {L"origin.test:65617", L"origin.test", 81},
        {L"", L"", 80},
        {nullptr, L"", 80},
    };
    for (const Case& c : cases) {
        // The expected host is a wide string, so it is compared by content.
        socks4::Destination d = socks4::SplitDestination(c.authority);
        EXPECT_EQ(c.host, d.host) << c.authority;
        EXPECT_EQ(c.port, d.port) << c.authority;
    }
}

// The expected bytes are version 4, command 1, the port high byte first, the four address bytes as
// stored, the user id and a closing zero. For example, 8080 is 0x1F90 and gives "1F 90", and 443
// is 0x01BB.
TEST(FillSocks4ConnectRequest, WireBytes) {
    struct Case {
        std::uint32_t address;
        std::uint16_t port;
        const char* userId;
        const char* expected;
    } cases[] = {
        {Address(10, 0, 0, 1), 80, "", "04 01 00 50 0A 00 00 01 00"},
        {Address(10, 0, 0, 1), 8080, "", "04 01 1F 90 0A 00 00 01 00"},
        {Address(127, 0, 0, 1), 443, "bob", "04 01 01 BB 7F 00 00 01 62 6F 62 00"},
    };
    for (const Case& c : cases) {
        std::size_t length = std::strlen(c.userId);
        // The buffer is prefilled with 0xEE so that any byte left unwritten shows as EE. The empty
        // user id expects 9 bytes, so kFixedSize counts the closing zero.
        std::vector<unsigned char> request(socks4::kFixedSize + length, 0xEE);
        socks4::FillConnectRequest(request.data(), c.port, c.address, c.userId, length);
        EXPECT_EQ(c.expected, Hex(request)) << c.port << " " << c.userId;
    }
}

// Only the second byte of the reply decides: 0x5A is granted, while 0x5B and 0x5C are not. The
// first byte and the port and address bytes are ignored, and 0x5A in the first byte with 0 in the
// second is refused.
TEST(Socks4Granted, OnlyTheCommandByteDecides) {
    struct Case {
        unsigned char reply[socks4::kReplySize];
        bool granted;
    } cases[] = {
        {{0x00, 0x5A, 0, 0, 0, 0, 0, 0}, true},
        {{0x04, 0x5A, 0x1F, 0x90, 1, 2, 3, 4}, true},
        {{0x00, 0x5B, 0, 0, 0, 0, 0, 0}, false},
        {{0x00, 0x5C, 0, 0, 0, 0, 0, 0}, false},
        {{0x5A, 0x00, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // The bytes are printed as int so that a failure shows numbers rather than raw characters.
        EXPECT_EQ(c.granted, socks4::Granted(c.reply)) << int(c.reply[0]) << " " << int(c.reply[1]);
    }
}

}  // namespace
