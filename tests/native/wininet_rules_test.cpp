// The deciding rules of the WinInet transport, as tables: the URL split, the
// request flags, the NTLM account split, the proxy text of the root handle and
// the mapping of statuses to attempt results.
#include "download/vocabulary.h"
#include "transport/wininet/wininet_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

TEST(SplitWininetUrl, TableOfUrls) {
    struct Case {
        const wchar_t* url;
        bool split;
        const wchar_t* host;
        int port;
        const wchar_t* path;
        bool secure;
    } cases[] = {
        {L"http://H/a.cab", true, L"H", 80, L"/a.cab", false},
        {L"https://H:8080/a/b.cab", true, L"H", 8080, L"/a/b.cab", true},
        {L"http://H:8080", true, L"H", 8080, L"/", false},
        {L"https://H", true, L"H", 443, L"/", true},
        {L"http://H:/x", true, L"H", 80, L"/x", false},          // nothing after the colon
        {L"https://H:abc/x", true, L"H", 443, L"/x", true},      // no digits
        {L"http://H:0/x", true, L"H", 80, L"/x", false},         // a literal 0
        {L"http://H:81x/y", true, L"H", 81, L"/y", false},       // digits up to the first other
        {L"http://H:1:2/y", true, L"H", 1, L"/y", false},        // the first colon counts
        {L"http://H:65535/", true, L"H", 65535, L"/", false},
        {L"http://H:65536/", true, L"H", 65536, L"/", false},    // past the range: refused later
        {L"http://H:99999999999999999999/", true, L"H", 65536, L"/", false},  // no wrap-around
        {L"http://H:4294967376/", true, L"H", 65536, L"/", false},  // 2^32 + 80 is not port 80
        {L"http://H:65616/", true, L"H", 65536, L"/", false},       // 2^16 + 80 is not port 80
        {L"http://H/a:1/b", true, L"H", 80, L"/a:1/b", false},   // a colon in the path is no port
        {L"http://H?q=/x", true, L"H?q=", 80, L"/x", false},
        {L"http:///x", true, L"", 80, L"/x", false},
        {L"HTTP://H/a.cab", false, L"", 0, L"", false},          // the scheme is case-sensitive
        {L"Https://H/a.cab", false, L"", 0, L"", false},
        {L"/relative/a.cab", false, L"", 0, L"", false},
        {L"ftp://H/a", false, L"", 0, L"", false},
        {L"http:/H/a", false, L"", 0, L"", false},
        {L"", false, L"", 0, L"", false},
    };
    for (const Case& c : cases) {
        std::wstring host = L"unset", path = L"unset";
        int port = -7;
        bool split = wininet::SplitUrl(c.url, host, port, path);
        EXPECT_EQ(c.split, split) << c.url;
        EXPECT_EQ(c.secure, wininet::IsSecureUrl(c.url)) << c.url;
        if (c.split) {
            EXPECT_EQ(c.host, host) << c.url;
            EXPECT_EQ(c.port, port) << c.url;
            EXPECT_EQ(c.path, path) << c.url;
        } else {
            // Nothing of the caller's is written for a foreign scheme.
            EXPECT_EQ(L"unset", host) << c.url;
            EXPECT_EQ(L"unset", path) << c.url;
            EXPECT_EQ(-7, port) << c.url;
        }
    }
    std::wstring host, path;
    int port = 0;
    EXPECT_FALSE(wininet::SplitUrl(nullptr, host, port, path));
}

TEST(WininetRequestFlags, PlainAndSecure) {
    EXPECT_EQ(0x84680100u, wininet::RequestFlags(false));
    EXPECT_EQ(0x84E80100u, wininet::RequestFlags(true));
}

TEST(SplitNtlmUser, TableOfAccounts) {
    struct Case {
        const wchar_t* proxyUser;
        bool split;
        const wchar_t* domain;
        const wchar_t* user;
    } cases[] = {
        {L"CORP\\alice", true, L"CORP", L"alice"},
        {L"CORP\\alice\\second", true, L"CORP", L"alice\\second"},  // the user keeps the rest
        {L"\\alice", true, L"", L"alice"},
        {L"CORP\\", true, L"CORP", L""},
        {L"alice", false, L"", L""},
        {L"alice@corp.example", false, L"", L""},
        {L"", false, L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring domain = L"unset", user = L"unset";
        bool split = wininet::SplitNtlmUser(c.proxyUser, domain, user);
        EXPECT_EQ(c.split, split) << c.proxyUser;
        EXPECT_EQ(c.split ? c.domain : L"unset", domain) << c.proxyUser;
        EXPECT_EQ(c.split ? c.user : L"unset", user) << c.proxyUser;
    }
}

TEST(WininetProxyText, HostColonPort) {
    struct Case {
        const wchar_t* host;
        int port;
        const wchar_t* text;
    } cases[] = {
        {L"proxy.test", 8080, L"proxy.test:8080"},
        {L"", 8080, L":8080"},
        {L"127.0.0.1", 3128, L"127.0.0.1:3128"},
        {L"h", 0, L"h:0"},
        {L"h", -1, L"h:-1"},
        {L"h", 2147483647, L"h:2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, wininet::ProxyText(c.host, c.port)) << c.text;
    }
}

TEST(WininetResults, Statuses) {
    struct StatusCase {
        std::uint32_t status;
        TransportResult result;
    } statuses[] = {
        {200, kTransportOk},          {204, kTransportOk},          {299, kTransportOk},
        {304, kTransportOk},          {199, kTransportHttpStatus},  {300, kTransportHttpStatus},
        {302, kTransportHttpStatus},  {305, kTransportHttpStatus},  {404, kTransportHttpStatus},
        {407, kTransportHttpStatus},  {500, kTransportHttpStatus},  {0, kTransportHttpStatus},
    };
    for (const StatusCase& c : statuses) EXPECT_EQ(c.result, wininet::StatusResult(c.status)) << c.status;

    EXPECT_EQ(1234u, wininet::NoRootHandleCode(1234));
    EXPECT_EQ(kErrNoRootHandle, wininet::NoRootHandleCode(0));
}

TEST(WininetHeaderBlock, CapInCharacters) {
    struct Case {
        std::uint64_t reportedBytes;
        bool tooLong;
    } cases[] = {
        {0, false},
        {2000, false},
        {2 * wininet::kHeaderCapUnits, false},      // exactly the cap
        {2 * wininet::kHeaderCapUnits + 1, false},  // half a character past: still the cap
        {2 * wininet::kHeaderCapUnits + 2, true},
        {0xFFFFFFFFull, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tooLong, wininet::HeaderBlockTooLong(c.reportedBytes)) << c.reportedBytes;
    }
}

TEST(WininetContentLength, TextAndShortBody) {
    // The text of the header, as WinInet hands it over, for lengths the
    // numeric query cannot hold; and whether a body of a given size is cut.
    struct Case {
        const wchar_t* text;
        std::uint64_t announced;
        std::uint64_t received;
        bool shortBody;
    } cases[] = {
        {L"10000", 10000, 4000, true},
        {L"10000", 10000, 10000, false},
        {L"10000", 10000, 12000, false},
        {L"4294967296", 4294967296ull, 4000, true},               // 2^32: wraps to 0 as a DWORD
        {L"4294971296", 4294971296ull, 4000, true},               // 2^32 + 4000
        {L"99999999999999999999999", UINT64_MAX, 4000, true},     // saturates, never wraps
        {L"18446744073709555616", UINT64_MAX, 4000, true},        // 2^64 + 4000
        {L"0", 0, 0, false},
        {L"", 0, 10, false},
        {L"abc", 0, 10, false},
        {L" 12", 12, 5, true},
    };
    for (const Case& c : cases) {
        std::uint64_t announced = wininet::ContentLengthFromText(c.text);
        EXPECT_EQ(c.announced, announced) << c.text;
        EXPECT_EQ(c.shortBody, wininet::BodyShort(true, announced, c.received)) << c.text;
        EXPECT_FALSE(wininet::BodyShort(false, announced, c.received)) << "no length, no rule";
    }
}

// Only where the request surely goes through the named proxy do the proxy
// credentials go to WinInet: an origin reached direct would get them in
// answer to its own 407.
TEST(WininetProxyCredentialsAllowed, OnlyWhereTheProxyIsSurelyUsed) {
    constexpr std::wstring_view kUpdate = L"update.example.com";
    struct Case {
        bool named;
        bool autoConfig;
        bool known;
        const wchar_t* bypass;
        const wchar_t* host;
        bool allowed;
    } cases[] = {
        {false, false, true, L"", L"update.example.com", false},  // direct: nothing
        {false, true, false, L"", L"evil", true},                  // automatic configuration
        {true, false, true, L"", L"update.example.com", true},
        {true, false, true, L"", L"evil", true},                   // empty list bypasses nothing
        {true, false, true, L"<local>", L"evil", false},           // dotless host goes direct
        {true, false, true, L"<LOCAL>", L"evil", false},
        {true, false, true, L"<local>", L"evil.test", true},
        {true, false, true, L"<local>", L"update.example.com", true},
        {true, false, true, L"*.corp;<local>", L"a.corp", false},  // ';' separated
        {true, false, true, L"*.corp <local>", L"x", false},       // blank separated
        {true, false, true, L"*.corp\t;; other", L"OTHER", false},  // case, empty entries
        {true, false, true, L"*.corp", L"corp", true},             // '*.' needs the dot
        {true, false, true, L"*.corp", L"a.corp.evil.test", true},
        {true, false, true, L"10.*", L"10.1.2.3", false},
        {true, false, true, L"*", L"update.example.com", false},
        {true, false, true, L"a*b*c", L"aXbYbZc", false},          // back-tracking
        {true, false, true, L"a*b*c", L"aXbYbZ", true},
        {true, false, true, L"http://evil.test:8080", L"evil.test", false},  // scheme, port
        {true, false, true, L"https://*.test", L"evil.test", false},
        {true, false, true, L"[::2]:80", L"[::2]", false},
        {true, false, true, L"[::2]", L"[::2]", false},
        {true, false, true, L"evil.test:", L"evil.test", false},
        {true, false, true, L"://", L"evil.test", true},
        {true, false, true, L"", L"localhost", false},             // WinInet's own loopback names
        {true, false, true, L"", L"LocalHost", false},
        {true, false, true, L"", L"127.0.0.1", false},
        {true, false, true, L"", L"[::1]", false},
        {true, false, false, L"", L"update.example.com", true},    // list unread: update host only
        {true, false, false, L"", L"UPDATE.example.COM", true},
        {true, false, false, L"", L"evil.test", false},
        {true, false, false, L"", L"", false},
    };
    for (const auto& c : cases) {
        wininet::ProxyFacts facts;
        facts.proxyNamed = c.named;
        facts.autoConfig = c.autoConfig;
        facts.bypassKnown = c.known;
        facts.bypass = c.bypass;
        EXPECT_EQ(c.allowed, wininet::ProxyCredentialsAllowed(facts, c.host, kUpdate))
            << c.bypass << " / " << c.host;
    }
}
