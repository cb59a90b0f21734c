// The download driver's decisions; see driver_rules.h.
#include "download/driver_rules.h"

#include "download/header_rules.h"
#include "download/text_rules.h"

#include <cstddef>

namespace driver {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kLocationName = "Location";
constexpr std::string_view kPlainScheme = "http";
constexpr std::string_view kSecureScheme = "https";

using text::IsBlank;

// A control byte in an address would reach the next request line (a bare CR
// or LF splits it into lines of the peer's choosing) and the log.
bool HoldsControl(std::string_view text) {
    for (char c : text) {
        if (text::IsControlByte(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// "scheme://authority" of an address, with the scheme in lower case; false
// when it has no such prefix.
bool SplitOrigin(std::string_view url, std::string& scheme, std::string_view& authority) {
    std::size_t end = url.find(kSchemeEnd);
    if (end == std::string_view::npos) return false;
    scheme = text::AsciiLowerCopy(url.substr(0, end));
    std::string_view rest = url.substr(end + kSchemeEnd.size());
    authority = rest.substr(0, rest.find('/'));
    return true;
}

}  // namespace

bool UsesWininet(AuthMode authMode, bool useNtlm) { return authMode == kAuthOther || useNtlm; }

std::string RedirectTarget(std::string_view headers, std::wstring_view currentUrl, bool throughWininet) {
    std::string_view value;
    std::size_t position = 0;
    if (!NextHeaderValue(headers, kLocationName, position, value)) return {};
    value = TrimBlanks(value);
    if (value.empty()) return {};

    std::string scheme;
    std::string_view authority;
    std::string_view path;
    // The current address is built in or was itself accepted here; one that
    // does not convert byte for byte has no origin to resolve against.
    std::string current = text::WideToBytes(currentUrl);
    bool haveCurrent = current.size() == currentUrl.size();
    std::string_view currentAuthority;
    if (value.substr(0, 2) == "//") {
        if (!haveCurrent || !SplitOrigin(current, scheme, currentAuthority)) return {};
        std::string_view rest = value.substr(2);
        std::size_t slash = rest.find('/');
        authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else if (value.front() == '/') {
        if (!haveCurrent || !SplitOrigin(current, scheme, authority)) return {};
        path = value;
    } else {
        if (!SplitOrigin(value, scheme, authority)) return {};
        path = value.substr(value.find(kSchemeEnd) + kSchemeEnd.size() + authority.size());
    }

    // Only what the next attempt's transport can fetch: a scheme it does not
    // speak would go out as plain HTTP to a port the peer chose, or fail
    // later with a code that says nothing about the redirect.
    bool usable = scheme == kPlainScheme || (scheme == kSecureScheme && throughWininet);
    if (!usable || authority.empty()) return {};
    std::string target = scheme;
    target.append(kSchemeEnd).append(authority).append(path);
    // Checked on the whole target, so neither the value nor the current
    // address can bring one in.
    if (HoldsControl(target)) return {};
    return target;
}

AttemptVerdict JudgeAttempt(const AttemptFacts& facts) {
    AttemptVerdict verdict;
    switch (facts.result) {
        case kTransportOk:
            break;
        case kTransportNoConnection:
            verdict.notice = Notice::kNoConnection;
            break;
        case kTransportTransient:
            verdict.notice = Notice::kTransient;
            verdict.pause = true;
            verdict.step = Step::kRetry;
            break;
        case kTransportHttpStatus:
            if (facts.status == 302) {
                // A redirect reports nothing; one without a usable location
                // ends the download like any other unsuccessful status.
                verdict.location =
                    RedirectTarget(facts.headers, facts.currentUrl, UsesWininet(facts.authMode, facts.useNtlm));
                if (!verdict.location.empty()) verdict.step = Step::kFollow;
                break;
            }
            verdict.notice = Notice::kHttpStatus;
            if (facts.status == 407 && facts.authMode == kAuthNone) {
                verdict.proxyAuthMode = ChooseProxyAuthMode(facts.headers);
                if (facts.hasProxyUser) verdict.step = Step::kRetry;
            }
            break;
        case kTransportCancelled:
            verdict.step = Step::kCancel;
            break;
        default:
            break;
    }
    return verdict;
}

std::uint32_t FinalCode(std::uint32_t lastResult, std::uint32_t status) {
    switch (lastResult) {
        case kTransportOk:
            return 0;
        case kTransportNoConnection:
        case kTransportTransient:
            return kErrTransferFailed;
        case kTransportHttpStatus:
            if (status == 407 || status == 93) return kErrProxyAuthFailed;
            if ((status >= 500 && status <= 599) || status == 91 || status == 92) return kErrTransferFailed;
            return kErrHttpStatus;
        default:
            return status != 0 ? status : lastResult;
    }
}

}  // namespace driver
