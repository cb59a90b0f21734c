// The download context's decisions; see context_rules.h.
#include "download/context_rules.h"

#include "download/text_rules.h"

#include <initializer_list>

namespace settings {
namespace {

constexpr int kHttpProxyPort = 8080;
constexpr int kSocksProxyPort = 1080;

constexpr std::wstring_view kLinePrefix = L"PULLAR: ";

// kProxyInvalid and any value outside the four named modes fall to the default and read "Invalid".
std::wstring_view ProxyTypeText(ProxyMode mode) {
    switch (mode) {
        case kProxyDirect: return L"no proxy";
        case kProxyIE: return L"use IE settings";
        case kProxyHttp: return L"standard HTTP proxy (rfc2616,2617)";
        case kProxySocks: return L"SOCKS proxy (rfc1928,1929)";
        default: return L"Invalid";
    }
}

std::wstring_view AuthText(AuthMode mode) {
    switch (mode) {
        case kAuthBasic: return L"basic authentication, use Winsock";
        case kAuthOther: return L"another authentication, use WinInet";
        default: return L"no authentication";
    }
}

// Prefixes every line with kLinePrefix and joins the parts in order; an allocation failure raises
// std::bad_alloc.
std::wstring Line(std::initializer_list<std::wstring_view> parts) {
    std::wstring line(kLinePrefix);
    for (std::wstring_view part : parts) line += part;
    return line;
}

}  // namespace

// Only kProxyInvalid is ever replaced: (kProxyInvalid, true) gives kProxyIE, while (kProxyInvalid,
// false) and every other mode come back unchanged.
ProxyMode ProxyModeOrFallback(ProxyMode mode, bool wininetOnSearchPath) {
    return mode == kProxyInvalid && wininetOnSearchPath ? kProxyIE : mode;
}

ProxyDefaults ProxyDefaultsFor(ProxyMode mode, int port) {
    ProxyDefaults defaults;
    switch (mode) {
        // An unset mode keeps the port exactly as given, 0 included, while HTTP and SOCKS replace
        // a 0 port.
        case kProxyInvalid:
            defaults.keepsHost = true;
            defaults.port = port;
            break;
        case kProxyIE:
            defaults.authMode = kAuthOther;
            break;
        case kProxyHttp:
            defaults.keepsHost = true;
            defaults.port = port ? port : kHttpProxyPort;
            break;
        case kProxySocks:
            defaults.keepsHost = true;
            defaults.port = port ? port : kSocksProxyPort;
            break;
        // Direct and unknown modes keep the defaults: no host, port 0, no authentication.
        default:
            break;
    }
    return defaults;
}

ProxyLog ProxyLogLines(const ProxyReport& report) {
    // Each branch adds at most one line, four at most, so count never passes the four slots.
    ProxyLog log;
    if (!report.host.empty()) {
        log.lines[log.count++] = Line({L"Proxy ", report.host, L":", text::DecimalText(report.port)});
    }
    log.lines[log.count++] = Line({L"Type: ", ProxyTypeText(report.mode)});
    log.lines[log.count++] = Line({L"Auth: ", report.useNtlm ? L"NTLM" : AuthText(report.authMode)});
    if (!report.user.empty()) log.lines[log.count++] = Line({L"Proxy l/p: ", report.user, L"/***"});
    return log;
}

std::size_t BasicPlainText(std::wstring_view user, std::wstring_view password, char* out) {
    std::size_t m = 0;
    bool cut = false;
    auto append = [&](std::wstring_view text) {
        for (wchar_t c : text) {
            if (static_cast<unsigned long>(c) >= 256) {
                cut = true;
                return;
            }
            out[m++] = static_cast<char>(c);
        }
    };
    append(user);
    if (!cut) out[m++] = ':';
    if (!cut) append(password);
    return m;
}

}  // namespace settings
