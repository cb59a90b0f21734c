// The download context's decisions as tables: the mode of settings that
// name none, what a proxy mode keeps, with which port and authentication,
// the lines that report it, and the plain text of the Basic credentials.
#include "download/context_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row gives a mode and a stored port, and expects the authentication mode, whether the host
// is kept and, if so, the port kept. A port of 0 becomes 8080 for HTTP and 1080 for SOCKS, while
// kProxyInvalid keeps 0 because it has no default. IE, direct and values outside the known modes,
// such as 7 or -2, drop the host.
TEST(ProxyDefaultsFor, ModesAndPorts) {
    struct Case {
        ProxyMode mode;
        int port;
        AuthMode authMode;
        bool keepsHost;
        int keptPort;
    } cases[] = {
        {kProxyHttp, 0, kAuthNone, true, 8080},
        {kProxyHttp, 3128, kAuthNone, true, 3128},
        {kProxySocks, 0, kAuthNone, true, 1080},
        {kProxySocks, 1081, kAuthNone, true, 1081},
        {kProxyInvalid, 0, kAuthNone, true, 0},  // no default for an unset mode
        {kProxyInvalid, 81, kAuthNone, true, 81},
        {kProxyIE, 0, kAuthOther, false, 0},
        {kProxyIE, 8080, kAuthOther, false, 0},
        {kProxyDirect, 99, kAuthNone, false, 0},
        {7, 99, kAuthNone, false, 0},
        {-2, 99, kAuthNone, false, 0},
    };
    for (const Case& c : cases) {
        settings::ProxyDefaults d = settings::ProxyDefaultsFor(c.mode, c.port);
        EXPECT_EQ(c.authMode, d.authMode) << c.mode << " " << c.port;
        EXPECT_EQ(c.keepsHost, d.keepsHost) << c.mode << " " << c.port;
        // The port is compared only for modes that keep the host. For the other rows, whatever
        // ProxyDefaultsFor puts in port is left unchecked.
        if (c.keepsHost) EXPECT_EQ(c.keptPort, d.port) << c.mode << " " << c.port;
    }
}

// An unset mode (kProxyInvalid) becomes kProxyIE only when wininet is true, and stays unset
// otherwise. Every set mode, including the unknown values 7 and -2, comes back as it was given.
TEST(ProxyModeOrFallback, UnsetModeTakesIESettingsOnlyWhereWininetIs) {
    struct Case {
        ProxyMode mode;
        bool wininet;
        ProxyMode taken;
    } cases[] = {
        {kProxyInvalid, true, kProxyIE},
        {kProxyInvalid, false, kProxyInvalid},
        {kProxyDirect, true, kProxyDirect},
        {kProxyIE, false, kProxyIE},
        {kProxyHttp, true, kProxyHttp},
        {kProxySocks, true, kProxySocks},
        {7, true, 7},  // unknown, but set: kept
        {-2, true, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.taken, settings::ProxyModeOrFallback(c.mode, c.wininet)) << c.mode << " " << c.wininet;
    }
}

// The settings as SetProxy has taken them (ProxyDefaultsFor above), and the
// lines it writes; the line ends are the log's.
TEST(ProxyLogLines, Layout) {
    // kNoAuth and kHttp are lines that many rows share. Each row lists every line it expects, in
    // the order ProxyLogLines writes them.
    const std::wstring kNoAuth = L"PULLAR: Auth: no authentication";
    const std::wstring kHttp = L"PULLAR: Type: standard HTTP proxy (rfc2616,2617)";
    struct Case {
        // The field order matches the brace lists below, so {L"proxy.test", 8080, kProxyHttp,
        // kAuthNone, false, L""} is host, port, mode, authMode, useNtlm and user.
        settings::ProxyReport report;  // host, port, mode, authMode, useNtlm, user
        std::vector<std::wstring> lines;
    } cases[] = {
        {{L"proxy.test", 8080, kProxyHttp, kAuthNone, false, L""},
         {L"PULLAR: Proxy proxy.test:8080", kHttp, kNoAuth}},
        {{L"proxy.test", 3128, kProxyHttp, kAuthNone, false, L""},
         {L"PULLAR: Proxy proxy.test:3128", kHttp, kNoAuth}},
        {{L"proxy.test", 1080, kProxySocks, kAuthNone, false, L""},
         {L"PULLAR: Proxy proxy.test:1080", L"PULLAR: Type: SOCKS proxy (rfc1928,1929)", kNoAuth}},
        {{L"proxy.test", 0, kProxyInvalid, kAuthNone, false, L""},
         {L"PULLAR: Proxy proxy.test:0", L"PULLAR: Type: Invalid", kNoAuth}},
        {{L"old.test", 81, kProxyDirect, kAuthNone, false, L""},
         {L"PULLAR: Proxy old.test:81", L"PULLAR: Type: no proxy", kNoAuth}},
        {{L"old.test", 81, 7, kAuthNone, false, L""},
         {L"PULLAR: Proxy old.test:81", L"PULLAR: Type: Invalid", kNoAuth}},
        {{L"h", -5, -2, kAuthNone, false, L""}, {L"PULLAR: Proxy h:-5", L"PULLAR: Type: Invalid", kNoAuth}},
        // No host, no proxy line.
        {{L"", 8080, kProxyHttp, kAuthNone, false, L""}, {kHttp, kNoAuth}},
        {{L"", 0, kProxyIE, kAuthOther, false, L""},
         {L"PULLAR: Type: use IE settings", L"PULLAR: Auth: another authentication, use WinInet"}},
        {{L"", 0, kProxyHttp, kAuthBasic, false, L""},
         {kHttp, L"PULLAR: Auth: basic authentication, use Winsock"}},
        {{L"", 0, kProxyHttp, 9, false, L""}, {kHttp, kNoAuth}},
        // NTLM whatever the authentication.
        {{L"", 0, kProxyIE, kAuthOther, true, L""}, {L"PULLAR: Type: use IE settings", L"PULLAR: Auth: NTLM"}},
        {{L"proxy.test", 8080, kProxyHttp, kAuthNone, true, L""},
         {L"PULLAR: Proxy proxy.test:8080", kHttp, L"PULLAR: Auth: NTLM"}},
        // The login, never the password.
        {{L"proxy.test", 3128, kProxyHttp, kAuthNone, false, L"alice"},
         {L"PULLAR: Proxy proxy.test:3128", kHttp, kNoAuth, L"PULLAR: Proxy l/p: alice/***"}},
        {{L"", 0, kProxyDirect, kAuthNone, false, L"DOM\\bob"},
         {L"PULLAR: Type: no proxy", kNoAuth, L"PULLAR: Proxy l/p: DOM\\bob/***"}},
    };
    // Only the first log.count entries of log.lines become the compared vector, so a missing,
    // extra or reordered line fails the row. For example, an empty host drops the "Proxy" line and
    // leaves two lines, while a non-empty user adds a last line with the password shown as ***.
    for (const Case& c : cases) {
        settings::ProxyLog log = settings::ProxyLogLines(c.report);
        EXPECT_EQ(c.lines, std::vector<std::wstring>(log.lines, log.lines + log.count))
            << std::wstring(c.report.host) << ":" << c.report.port << " mode " << c.report.mode;
    }
}

// The user, a ':' and the password are narrowed unit by unit, and the first unit above 0xFF ends
// the text. When that unit is in the user, neither the colon nor the password follows. For
// example, L"al\x0100ice" gives "al", but L"j\x00e9r" keeps its 0xE9 byte.
TEST(BasicPlainText, NarrowedAndCutAtTheFirstWideCharacter) {
    struct Case {
        std::wstring user;
        std::wstring password;
        std::string plain;
    } cases[] = {
        {L"", L"", ":"},
        {L"alice", L"secret", "alice:secret"},
        {L"DOM\\bob", L"", "DOM\\bob:"},
        {L"j\x00e9r", L"p", "j\xe9r:p"},
        {L"al\x0100ice", L"secret", "al"},  // no colon, no password
        {L"\x4e2d", L"secret", ""},
        {L"bob", L"p\x4e2dw", "bob:p"},
        {L"a:b", L"c:d", "a:b:c:d"},
    };
    for (const Case& c : cases) {
        // The buffer has room for user, password and colon, and is prefilled with 0x7f. Only the n
        // bytes that BasicPlainText reports are compared, so bytes past n are not checked.
        std::string out(c.user.size() + c.password.size() + 1, '\x7f');
        std::size_t n = settings::BasicPlainText(c.user, c.password, &out[0]);
        EXPECT_EQ(c.plain, out.substr(0, n)) << c.plain;
    }
}

}  // namespace
