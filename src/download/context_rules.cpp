// The download context's decisions; see context_rules.h.
#include "download/context_rules.h"

namespace settings {
namespace {

constexpr int kHttpProxyPort = 8080;
constexpr int kSocksProxyPort = 1080;

}  // namespace

ProxyDefaults ProxyDefaultsFor(ProxyMode mode, int port) {
    ProxyDefaults defaults;
    switch (mode) {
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
        default:
            break;
    }
    return defaults;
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
