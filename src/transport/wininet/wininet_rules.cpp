// The WinInet transport's pure rules: see wininet_rules.h.
#include "transport/wininet/wininet_rules.h"

#include "download/text_rules.h"

#include <cstddef>

namespace wininet {

namespace {

constexpr std::wstring_view kPlainPrefix = L"http://";
constexpr std::wstring_view kSecurePrefix = L"https://";

// Request flag values, as WinInet defines them.
enum RequestFlag : std::uint32_t {
    kFlagReload = 0x80000000,
    kFlagNoCacheWrite = 0x04000000,
    kFlagSecure = 0x00800000,
    kFlagKeepConnection = 0x00400000,
    kFlagNoAutoRedirect = 0x00200000,
    kFlagNoCookies = 0x00080000,
    kFlagPragmaNoCache = 0x00000100,
};

constexpr std::uint32_t kStatusNotModified = 304;

using text::StartsWith;

// Host names that WinInet sends direct whatever the bypass list says.
constexpr std::wstring_view kLoopbackNames[] = {L"localhost", L"loopback", L"127.0.0.1", L"[::1]"};
constexpr std::wstring_view kLocalEntry = L"<local>";

// What separates the entries of a bypass list.
constexpr std::wstring_view kBypassSeparators = L"; \t\r\n";

// '*' matches any run of characters (none included); the rest compares
// without regard to ASCII case. Iterative, with one back-tracking point, so
// a hostile pattern costs at most pattern x text steps.
bool GlobMatches(std::wstring_view pattern, std::wstring_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::wstring_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && text::AsciiLower(pattern[p]) == text::AsciiLower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// The entry without an optional "scheme://" in front and ":port" behind.
std::wstring_view EntryHostPart(std::wstring_view entry) {
    std::size_t scheme = entry.find(L"://");
    if (scheme != std::wstring_view::npos) entry.remove_prefix(scheme + 3);
    // A colon inside the brackets of an IPv6 address is no port separator.
    std::size_t colon = entry.rfind(L':');
    std::size_t close = entry.rfind(L']');
    if (colon != std::wstring_view::npos && (close == std::wstring_view::npos || colon > close)) {
        entry = entry.substr(0, colon);
    }
    return entry;
}

bool BypassMatches(std::wstring_view bypass, std::wstring_view host) {
    std::size_t position = 0;
    for (std::wstring_view entry;
         !(entry = text::NextListElement(bypass, position, kBypassSeparators, false)).empty();) {
        if (text::AsciiEqualNoCase(entry, kLocalEntry)) {
            if (host.find(L'.') == std::wstring_view::npos) return true;
            continue;
        }
        if (GlobMatches(entry, host) || GlobMatches(EntryHostPart(entry), host)) return true;
    }
    return false;
}

}  // namespace

bool SplitUrl(const wchar_t* url, std::wstring& host, int& port, std::wstring& path) {
    if (!url) return false;
    std::wstring_view text(url);
    bool secure;
    if (StartsWith(text, kPlainPrefix)) {
        secure = false;
        text.remove_prefix(kPlainPrefix.size());
    } else if (StartsWith(text, kSecurePrefix)) {
        secure = true;
        text.remove_prefix(kSecurePrefix.size());
    } else {
        return false;
    }
    size_t slash = text.find(L'/');
    std::wstring_view authority = text.substr(0, slash);
    std::wstring newPath = slash == std::wstring_view::npos ? std::wstring(L"/")
                                                            : std::wstring(text.substr(slash));
    std::uint64_t number = 0;
    size_t colon = authority.find(L':');
    if (colon != std::wstring_view::npos) {
        // Saturating: a number past the port range stays past it instead of
        // wrapping into some other port.
        number = text::ParseDecimalSaturating(authority.substr(colon + 1));
        if (number > kMaxPort) number = kMaxPort + 1;
        authority = authority.substr(0, colon);
    }
    std::wstring newHost(authority);
    host.swap(newHost);
    path.swap(newPath);
    port = number != 0 ? static_cast<int>(number) : (secure ? 443 : 80);
    return true;
}

bool IsSecureUrl(const wchar_t* url) {
    return url && StartsWith(url, kSecurePrefix);
}

std::uint32_t RequestFlags(bool secure) {
    std::uint32_t flags = std::uint32_t{kFlagReload} | kFlagNoCacheWrite | kFlagKeepConnection |
                          kFlagNoAutoRedirect | kFlagNoCookies | kFlagPragmaNoCache;
    if (secure) flags |= kFlagSecure;
    return flags;
}

bool SplitNtlmUser(const std::wstring& proxyUser, std::wstring& domain, std::wstring& user) {
    size_t slash = proxyUser.find(L'\\');
    if (slash == std::wstring::npos) return false;
    domain.assign(proxyUser, 0, slash);
    user.assign(proxyUser, slash + 1, std::wstring::npos);
    return true;
}

std::wstring ProxyText(const std::wstring& host, int port) {
    return host + L':' + text::DecimalText(port);
}

std::uint32_t NoRootHandleCode(std::uint32_t lastError) {
    return lastError != 0 ? lastError : kErrNoRootHandle;
}

TransportResult StatusResult(std::uint32_t status) {
    if (status / 100 == 2 || status == kStatusNotModified) return kTransportOk;
    return kTransportHttpStatus;
}

bool HeaderBlockTooLong(std::uint64_t reportedBytes) {
    // UTF-16 on the wire of the API, whatever width wchar_t has here.
    return reportedBytes / 2 > kHeaderCapUnits;
}

std::uint64_t ContentLengthFromText(std::wstring_view text) {
    return text::ParseDecimalSaturating(text);
}

bool BodyShort(bool lengthKnown, std::uint64_t announced, std::uint64_t received) {
    return lengthKnown && received < announced;
}

bool ProxyCredentialsAllowed(const ProxyFacts& facts, std::wstring_view host,
                                    std::wstring_view updateHost) {
    if (!facts.proxyNamed) return facts.autoConfig;
    for (std::wstring_view name : kLoopbackNames) {
        if (text::AsciiEqualNoCase(host, name)) return false;
    }
    if (!facts.bypassKnown) return !host.empty() && text::AsciiEqualNoCase(host, updateHost);
    return !BypassMatches(facts.bypass, host);
}

}  // namespace wininet
