// The download driver's decisions, free of any platform call: which transport
// an attempt takes, where a 302 answer points, what the driver does after an
// attempt, and the code a finished download returns. GetInetFile (driver.cpp)
// calls them between opening, calling the transports and moving the file.
// Pure functions; only std::bad_alloc is ever raised.
#pragma once

#include "download/vocabulary.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

// WinInet for the Internet Explorer settings' other authentication and for
// NTLM; the plain Winsock transport otherwise.
bool UsesWininet(AuthMode authMode, bool useNtlm);

// The address a 302 answer points to. The location is the value of the
// first complete header line (ended by CR LF) whose name is "Location",
// without regard to case (found by the one header scanner, header_rules.h),
// with blanks and tabs around it removed. It is
// usable only when it holds no control character, is not empty, and names
// a scheme the transport in use can fetch: "http://" for both, "https://"
// only through WinInet, compared without regard to case and written in
// lower case into the target. "//host/path" takes the current address's
// scheme, "/path" its scheme and authority. An empty string means no usable
// location.
std::string RedirectTarget(std::string_view headers, std::wstring_view currentUrl, bool throughWininet);

// What the driver does after an attempt.
enum class Step {
    kStop,    // leave the attempt loop; FinalCode gives the result
    kRetry,   // another attempt at the same address
    kFollow,  // another attempt at the redirect's target
    kCancel,  // the listener cancelled inside the transport
};

// The kind-3 report sent before acting (its text is looked up by number).
enum class Notice {
    kNone,
    kNoConnection,  // no suffix
    kTransient,     // suffix: the current address
    kHttpStatus,    // suffix: the status, three digits
};

struct AttemptFacts {
    std::uint32_t result = kTransportOk;  // the transport's TransportResult
    std::uint32_t status = 0;
    std::string_view headers;             // the answer's header block
    std::wstring_view currentUrl;
    AuthMode authMode = kAuthNone;        // as it was for this attempt
    bool useNtlm = false;
    bool hasProxyUser = false;
};

struct AttemptVerdict {
    Step step = Step::kStop;
    Notice notice = Notice::kNone;
    bool pause = false;             // sleep before the next attempt
    AuthMode proxyAuthMode = kAuthNone;  // what the 407 challenge chose; kAuthNone: unchanged
    std::string location;           // the target to follow, for kFollow
};

// A 407 is answered once: only while no authentication mode was chosen
// (then its challenges choose one, ChooseProxyAuthMode), and it is retried
// only when there is a proxy user to authenticate as.
AttemptVerdict JudgeAttempt(const AttemptFacts& facts);

// The code of a download whose last attempt ended with lastResult and
// status. 0 for a finished transfer (the file still has to be moved into
// place). A transport that could not work at all reports its code in the
// status; one that has none (no memory for the SOCKS request) is reported
// by its result, never as success.
std::uint32_t FinalCode(std::uint32_t lastResult, std::uint32_t status);

}  // namespace driver
