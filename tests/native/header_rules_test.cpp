// The one header scanner: header lines by name, where the block ends, and
// the 407 answer's challenges.
#include "download/header_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every value of the lines named `name`, in order.
std::vector<std::string> Values(std::string_view headers, std::string_view name) {
    std::vector<std::string> out;
    std::size_t position = 0;
    std::string_view value;
    while (NextHeaderValue(headers, name, position, value)) out.emplace_back(value);
    return out;
}

TEST(NextHeaderValue, LinesByName) {
    struct Case {
        const char* headers;
        std::vector<std::string> values;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nX-A: 1\r\nx-a:2\r\nX-B: 3\r\n", {" 1", "2"}},
        {"HTTP/1.0 200 OK\r\nX-A:  \t\r\n", {"  \t"}},
        // Only a name that is exactly it, at a line start, after the status
        // line.
        {"X-A: 0\r\nX-A: 1\r\n", {" 1"}},
        {"HTTP/1.0 200 OK\r\nY-X-A: 1\r\nX-A : 2\r\nX-AB: 3\r\nX: X-A: 4\r\n", {}},
        {"HTTP/1.0 200 OK\r\nX: a\nX-A: 1\r\n", {}},
        {"HTTP/1.0 200 OK\r\nX: a\rX-A: 1\r\n", {}},
        // A line without its end is not taken.
        {"HTTP/1.0 200 OK\r\nX-A: 1", {}},
        {"HTTP/1.0 200 OK\r\nX-A: 1\r\nX-A: 2", {" 1"}},
        // The block ends at the first empty line, where the response reader
        // ends the header: what follows is body.
        {"HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nX-A: 2\r\n", {" 1"}},
        {"HTTP/1.0 200 OK\r\n\r\nX-A: 1\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.values, Values(c.headers, "X-A")) << c.headers;
    }
}

TEST(ChooseProxyAuthMode, BasicOnlyAsTheSchemeOfAChallengeLine) {
    struct Case {
        const char* headers;
        AuthMode expected;
    } cases[] = {
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=x\r\n",
         kAuthBasic},
        {"HTTP/1.0 407 Proxy\r\nPROXY-AUTHENTICATE: BASIC realm=\"Squid\"\r\n", kAuthBasic},
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Negotiate\r\n", kAuthOther},
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: NTLM\r\n", kAuthOther},
        {"HTTP/1.0 407 Proxy\r\n", kAuthOther},
        // The line has no end: nothing is taken from it.
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Basic realm=x", kAuthOther},
        // "basic" on another header line does not count.
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: NTLM\r\nX-Note: basic\r\n", kAuthOther},
        {"", kAuthOther},
        // Another scheme whose parameters mention Basic offers no Basic.
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Digest realm=\"basic\"\r\n", kAuthOther},
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Negotiate basic\r\n", kAuthOther},
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Basicx\r\n", kAuthOther},
        // Only a line whose name is exactly Proxy-Authenticate.
        {"HTTP/1.0 407 Proxy\r\nX-Proxy-Authenticate: Basic\r\n", kAuthOther},
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate-Info: Basic\r\n", kAuthOther},
        {"HTTP/1.0 407 Proxy\r\nX: a\rProxy-Authenticate: Basic\r\n", kAuthOther},
        {"Proxy-Authenticate: Basic\r\n", kAuthOther},  // the status line is no header line
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate:Basic\r\n", kAuthBasic},
        {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: \tbasic,\r\n", kAuthBasic},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, ChooseProxyAuthMode(c.headers)) << c.headers;
    }
}

// One line may list several challenges, separated by commas like their
// parameters: a token after a comma starts a challenge unless '=' follows it.
TEST(ChooseProxyAuthMode, BasicAnywhereInAChallengeList) {
    struct Case {
        const char* value;
        AuthMode expected;
    } cases[] = {
        {"NTLM, Basic realm=\"proxy\"", kAuthBasic},
        {"Negotiate, NTLM, basic", kAuthBasic},
        {"Digest realm=x, nonce=\"1\", Basic realm=y", kAuthBasic},
        {"Digest realm=x, Basic", kAuthBasic},
        {"Negotiate abc==,Basic", kAuthBasic},
        {",, Basic", kAuthBasic},
        // Parameters named or valued "basic" are no challenge.
        {"Digest realm=\"basic\"", kAuthOther},
        {"Digest basic=1", kAuthOther},
        {"Digest realm=x, basic = 1", kAuthOther},
        {"Digest realm=x, Basic=", kAuthOther},
        // Inside a quoted string, commas and tokens are text.
        {"Digest realm=\"a, Basic\", nonce=1", kAuthOther},
        {"Digest realm=\"a\\\", Basic\", nonce=1", kAuthOther},
        {"Digest realm=\"a, Basic", kAuthOther},  // the quote never closes
        {"NTLM, Basicx", kAuthOther},
        {"NTLM, Basic/1", kAuthOther},
        {"NTLM, \"Basic\"", kAuthOther},
    };
    for (const Case& c : cases) {
        std::string headers = std::string("HTTP/1.0 407 Proxy\r\nProxy-Authenticate: ") + c.value + "\r\n";
        EXPECT_EQ(c.expected, ChooseProxyAuthMode(headers)) << c.value;
    }
}

}  // namespace
