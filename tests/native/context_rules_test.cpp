// The download context's decisions as tables: what a proxy mode keeps, with
// which port and authentication, and the plain text of the Basic
// credentials.
#include "download/context_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
        if (c.keepsHost) EXPECT_EQ(c.keptPort, d.port) << c.mode << " " << c.port;
    }
}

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
        std::string out(c.user.size() + c.password.size() + 1, '\x7f');
        std::size_t n = settings::BasicPlainText(c.user, c.password, &out[0]);
        EXPECT_EQ(c.plain, out.substr(0, n)) << c.plain;
    }
}

}  // namespace
