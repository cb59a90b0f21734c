// Tables for the download driver's decisions: where a 302 points (and which
// hostile location lines point nowhere), the verdict of an attempt, and the
// code a download ends with.
#include "download/driver_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using driver::AttemptFacts;
using driver::AttemptVerdict;
using driver::JudgeAttempt;
using driver::Notice;
using driver::RedirectTarget;
using driver::Step;

TEST(RedirectTarget, TableOfLocationLines) {
    const std::wstring current = L"http://update.example:8080/files/a.cab";
    // found says whether a non-empty target is expected; target is checked only when found is
    // true, so the rows that expect nothing leave it empty.
    struct Case {
        const char* headers;
        bool found;
        const char* target;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nLOCATION: http://h/B.cab\r\n", true, "http://h/B.cab"},
        {"HTTP/1.1 302 Found\r\nLocation:http://h/nospace\r\n", true, "http://h/nospace"},
        {"HTTP/1.1 302 Found\r\nlocation: \t http://h/x  \t\r\n", true, "http://h/x"},
        {"HTTP/1.1 302 Found\r\nLocation: /rel/R.cab\r\n", true, "http://update.example:8080/rel/R.cab"},
        {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n", false, ""},
        {"HTTP/1.1 302 Found\r\nLocation: http://h/unended", false, ""},
        {"HTTP/1.1 302 Found\r\nLocation:  \r\n", false, ""},
    };
    for (const Case& c : cases) {
        // An empty string is the only sign that no location can be followed, so found is judged by
        // emptiness alone.
        std::string target = RedirectTarget(c.headers, current, false);
        EXPECT_EQ(c.found, !target.empty()) << c.headers;
        if (c.found) {
            EXPECT_EQ(c.target, target) << c.headers;
        }
    }
}

TEST(RedirectTarget, RelativeAgainstAnAddressWithoutPath) {
    EXPECT_EQ("https://h/p", RedirectTarget("HTTP/1.0 302 X\r\nLocation: /p\r\n", L"https://h", true));
}

// Hostile and unusual location lines, through each transport. An empty
// expectation means no usable location: the download ends there.
TEST(RedirectTarget, HostileLocations) {
    // The current address is the origin for the relative and network-path rows; its path plays no
    // part in any expected target.
    const std::wstring current = L"http://update.quarn.com/files/emupdate/20150209.cab";
    struct Case {
        std::string line;     // the header lines after the status line
        const char* winsock;  // target through Winsock
        const char* wininet;  // target through WinInet
    } cases[] = {
        // Control characters anywhere in the value: nothing is followed.
        {"Location: /a.cab\rX-Injected: 1\r\n", "", ""},
        {"Location: /a.cab\nX-Injected: 1\r\n", "", ""},
        {std::string("Location: /a\0.cab\r\n", 20), "", ""},
        {"Location: /a\x7F.cab\r\n", "", ""},
        {"Location: /a\tb.cab\r\n", "", ""},
        {"Location: /a.cab\x1B[2J\r\n", "", ""},
        // Bytes 0x80-0x9F inside a UTF-8 sequence are no control bytes on the
        // wire: the address keeps them (what is shown escapes them).
        {"Location: /\xC3\x85.cab\r\n", "http://update.quarn.com/\xC3\x85.cab",
         "http://update.quarn.com/\xC3\x85.cab"},
        // The header named exactly Location, at a line start, wins.
        {"Content-Location: /a.cab\r\nLocation: /b.cab\r\n", "http://update.quarn.com/b.cab",
         "http://update.quarn.com/b.cab"},
        {"X-Note: see location: /a.cab\r\nLocation: /b.cab\r\n", "http://update.quarn.com/b.cab",
         "http://update.quarn.com/b.cab"},
        {"Content-Location: /a.cab\r\n", "", ""},
        {"Location : /a.cab\r\n", "", ""},
        {"X-Folded: 1\nLocation: /a.cab\r\n", "", ""},
        // A header after the empty line is body, not header.
        {"X: 1\r\n\r\nLocation: /a.cab\r\n", "", ""},
        // The first Location line decides, even when it is unusable.
        {"Location: ftp://h/a.cab\r\nLocation: /b.cab\r\n", "", ""},
        // Schemes without regard to case, written back in lower case.
        {"Location: HTTP://update.quarn.com/x\r\n", "http://update.quarn.com/x", "http://update.quarn.com/x"},
        {"Location: HtTpS://update.quarn.com/x\r\n", "", "https://update.quarn.com/x"},
        {"Location: https://update.quarn.com/x\r\n", "", "https://update.quarn.com/x"},
        // A network-path reference takes the current scheme.
        {"Location: //other.test/x.cab\r\n", "http://other.test/x.cab", "http://other.test/x.cab"},
        {"Location: //other.test\r\n", "http://other.test", "http://other.test"},
        {"Location: ///x.cab\r\n", "", ""},
        // Schemes neither transport fetches, and addresses without a host.
        {"Location: ftp://update.quarn.com/x.cab\r\n", "", ""},
        {"Location: file:///C:/x.cab\r\n", "", ""},
        {"Location: javascript:http://h/x\r\n", "", ""},
        {"Location: http:/x.cab\r\n", "", ""},
        {"Location: http://\r\n", "", ""},
        {"Location: x.cab\r\n", "", ""},
        {"Location: http://h/a b.cab?q=1#f\r\n", "http://h/a b.cab?q=1#f", "http://h/a b.cab?q=1#f"},
        {"Location: http://h/\xE9.cab\r\n", "http://h/\xE9.cab", "http://h/\xE9.cab"},
    };
    // The status line is put in front because header lines only count after it. Each line is
    // judged by both transports, and the two columns differ only where the target is https, which
    // only WinInet yields.
    for (const Case& c : cases) {
        std::string headers = "HTTP/1.0 302 Found\r\n" + c.line;
        // The trace names the raw line on failure, since the two expectations below share one
        // case.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.winsock, RedirectTarget(headers, current, false));
        EXPECT_EQ(c.wininet, RedirectTarget(headers, current, true));
    }
}

// Each call here has a Location that would resolve against a usable origin, so an empty result
// comes from the current address alone.
TEST(RedirectTarget, CurrentAddressesThatGiveNoOrigin) {
    const std::string headers = "HTTP/1.0 302 Found\r\nLocation: /x\r\n";
    const std::string network = "HTTP/1.0 302 Found\r\nLocation: //h/x\r\n";
    // An https origin through Winsock, a current address without scheme, or
    // one that does not convert byte for byte.
    EXPECT_EQ("", RedirectTarget(headers, L"https://h/a", false));
    // "//h/x" takes the current scheme, https, which Winsock does not fetch, so nothing is
    // followed.
    EXPECT_EQ("", RedirectTarget(network, L"https://h/a", false));
    EXPECT_EQ("https://h/x", RedirectTarget(network, L"https://g/a", true));
    EXPECT_EQ("", RedirectTarget(headers, L"no-scheme/a", false));
    EXPECT_EQ("", RedirectTarget(headers, L"http://h\u0100/a", false));
    // A carriage return inside the current address also gives no origin, as it would in a Location
    // value.
    EXPECT_EQ("", RedirectTarget(headers, L"http://h\r/a", false));
}

// As the table shows, kAuthOther or the NTLM flag sends a download through WinInet, while no
// authentication or Basic without NTLM keeps it on Winsock; JudgeAttempt's https rows rely on this
// split.
TEST(UsesWininet, OtherAuthenticationOrNtlm) {
    EXPECT_FALSE(driver::UsesWininet(kAuthNone, false));
    EXPECT_FALSE(driver::UsesWininet(kAuthBasic, false));
    EXPECT_TRUE(driver::UsesWininet(kAuthOther, false));
    EXPECT_TRUE(driver::UsesWininet(kAuthNone, true));
}

TEST(JudgeAttempt, TableOfOutcomes) {
    const std::string moved = "HTTP/1.0 302 X\r\nLocation: /next.cab\r\n";
    const std::string movedHttps = "HTTP/1.0 302 X\r\nLocation: https://h/next.cab\r\n";
    const std::string nowhere = "HTTP/1.0 302 X\r\n";
    // The challenge list puts NTLM first and Basic second, so the "Basic offered" row chooses
    // kAuthBasic, where a bare 407 chooses kAuthOther.
    const std::string basic = "HTTP/1.0 407 X\r\nProxy-Authenticate: NTLM, Basic realm=q\r\n";
    struct Row {
        const char* name;
        std::uint32_t result;
        std::uint32_t status;
        // A pointer lets rows share the four header strings above, which outlive the table.
        const std::string* headers;
        AuthMode authMode;
        bool useNtlm;
        bool hasProxyUser;
        Step step;
        Notice notice;
        bool pause;
        AuthMode proxyAuthMode;  // chosen by the 407 challenge; kAuthNone: unchanged
        const char* location;
    } rows[] = {
        {"success", kTransportOk, 200, &nowhere, kAuthNone, false, true, Step::kStop, Notice::kNone, false, kAuthNone, ""},
        {"304", kTransportOk, 304, &nowhere, kAuthNone, false, true, Step::kStop, Notice::kNone, false, kAuthNone, ""},
        {"no connection", kTransportNoConnection, 10061, &nowhere, kAuthNone, false, true, Step::kStop,
         Notice::kNoConnection, false, kAuthNone, ""},
        {"transient", kTransportTransient, 10054, &nowhere, kAuthNone, false, true, Step::kRetry, Notice::kTransient,
         true, kAuthNone, ""},
        {"302 followed", kTransportHttpStatus, 302, &moved, kAuthNone, false, false, Step::kFollow, Notice::kNone,
         false, kAuthNone, "http://update.test/next.cab"},
        {"302 https through Winsock", kTransportHttpStatus, 302, &movedHttps, kAuthBasic, false, false, Step::kStop,
         Notice::kNone, false, kAuthNone, ""},
        {"302 https through WinInet", kTransportHttpStatus, 302, &movedHttps, kAuthOther, false, false, Step::kFollow,
         Notice::kNone, false, kAuthNone, "https://h/next.cab"},
        {"302 https through NTLM", kTransportHttpStatus, 302, &movedHttps, kAuthNone, true, false, Step::kFollow,
         Notice::kNone, false, kAuthNone, "https://h/next.cab"},
        {"302 without location", kTransportHttpStatus, 302, &nowhere, kAuthNone, false, true, Step::kStop,
         Notice::kNone, false, kAuthNone, ""},
        {"301 not followed", kTransportHttpStatus, 301, &moved, kAuthNone, false, true, Step::kStop,
         Notice::kHttpStatus, false, kAuthNone, ""},
        {"404", kTransportHttpStatus, 404, &nowhere, kAuthNone, false, true, Step::kStop, Notice::kHttpStatus, false,
         kAuthNone, ""},
        {"407 first, with user", kTransportHttpStatus, 407, &nowhere, kAuthNone, false, true, Step::kRetry,
         Notice::kHttpStatus, false, kAuthOther, ""},
        {"407 first, no user", kTransportHttpStatus, 407, &nowhere, kAuthNone, false, false, Step::kStop,
         Notice::kHttpStatus, false, kAuthOther, ""},
        {"407 first, Basic offered", kTransportHttpStatus, 407, &basic, kAuthNone, false, true, Step::kRetry,
         Notice::kHttpStatus, false, kAuthBasic, ""},
        {"407 again after Basic", kTransportHttpStatus, 407, &nowhere, kAuthBasic, false, true, Step::kStop,
         Notice::kHttpStatus, false, kAuthNone, ""},
        {"407 again through WinInet", kTransportHttpStatus, 407, &nowhere, kAuthOther, false, true, Step::kStop,
         Notice::kHttpStatus, false, kAuthNone, ""},
        {"SOCKS 93", kTransportHttpStatus, 93, &nowhere, kAuthNone, false, true, Step::kStop, Notice::kHttpStatus,
         false, kAuthNone, ""},
        {"cancelled", kTransportCancelled, 0, &nowhere, kAuthNone, false, true, Step::kCancel, Notice::kNone, false,
         kAuthNone, ""},
        {"start failed", kTransportStartFailed, 10091, &nowhere, kAuthNone, false, true, Step::kStop, Notice::kNone,
         false, kAuthNone, ""},
        {"no memory", kTransportNoMemory, 0, &nowhere, kAuthNone, false, true, Step::kStop, Notice::kNone, false,
         kAuthNone, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AttemptFacts facts;
        facts.result = row.result;
        facts.status = row.status;
        // The headers are copied into the facts, so the verdict cannot point back into the shared
        // strings.
        facts.headers = *row.headers;
        facts.currentUrl = L"http://update.test/first.cab";
        facts.authMode = row.authMode;
        facts.useNtlm = row.useNtlm;
        facts.hasProxyUser = row.hasProxyUser;
        AttemptVerdict verdict = JudgeAttempt(facts);
        EXPECT_EQ(row.step, verdict.step);
        EXPECT_EQ(row.notice, verdict.notice);
        EXPECT_EQ(row.pause, verdict.pause);
        EXPECT_EQ(row.proxyAuthMode, verdict.proxyAuthMode);
        // location is compared as text; rows that stop or retry expect it empty.
        EXPECT_EQ(row.location, verdict.location);
    }
}

// For an HTTP status result, 407 and the SOCKS code 93 map to a proxy authentication failure. The
// range 500 to 599 and the SOCKS codes 91 and 92 map to a transfer failure. Every other status,
// including 0, 302 and 600, maps to kErrHttpStatus. No connection and transient both end as a
// transfer failure, and success ends as 0 whether the status is 200 or 304. For start-failed and
// no-memory, a non-zero status passes through as the code: 10091 stays 10091.
TEST(FinalCode, TableOfLastAttempts) {
    struct Row {
        std::uint32_t result;
        std::uint32_t status;
        std::uint32_t code;
    } rows[] = {
        {kTransportOk, 200, 0},
        {kTransportOk, 304, 0},
        {kTransportNoConnection, 10061, kErrTransferFailed},
        {kTransportTransient, 10054, kErrTransferFailed},
        {kTransportHttpStatus, 407, kErrProxyAuthFailed},
        {kTransportHttpStatus, 93, kErrProxyAuthFailed},
        {kTransportHttpStatus, 500, kErrTransferFailed},
        {kTransportHttpStatus, 599, kErrTransferFailed},
        {kTransportHttpStatus, 600, kErrHttpStatus},
        {kTransportHttpStatus, 499, kErrHttpStatus},
        {kTransportHttpStatus, 91, kErrTransferFailed},
        {kTransportHttpStatus, 92, kErrTransferFailed},
        {kTransportHttpStatus, 94, kErrHttpStatus},
        {kTransportHttpStatus, 302, kErrHttpStatus},
        {kTransportHttpStatus, 404, kErrHttpStatus},
        {kTransportHttpStatus, 0, kErrHttpStatus},
        {kTransportStartFailed, 10091, 10091},
        // No status to report: the result itself, never success.
        {kTransportNoMemory, 0, kTransportNoMemory},
        {kTransportNoMemory, 8, 8},
    };
    for (const Row& row : rows) {
        // Both inputs are streamed so a failing row can be named, since rows repeat the same
        // result with different statuses.
        EXPECT_EQ(row.code, driver::FinalCode(row.result, row.status)) << row.result << " " << row.status;
    }
}

}  // namespace
