// Fuzz target for the Winsock URL split. The input's bytes are the URL's
// units (so wide units of any width are not needed: the split looks only at
// ASCII). Oracles: a recognised URL recomposes from scheme, authority and
// path; the connection host is the authority up to its ':'; the port is
// never 0; through an HTTP proxy the target is the whole URL; an unknown
// scheme leaves every part empty.
#include "transport/winsock/http_rules.h"

#include "download/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring url = text::BytesToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    std::wstring_view whole(url);
    bool http = whole.substr(0, 7) == L"http://";
    bool https = whole.substr(0, 8) == L"https://";

    WinsockUrlParts direct = SplitWinsockUrl(whole, kProxyDirect, L"proxy.test", 3128);
    WinsockUrlParts viaProxy = SplitWinsockUrl(whole, kProxyHttp, L"proxy.test", 3128);
    WinsockUrlParts viaSocks = SplitWinsockUrl(whole, kProxySocks, L"proxy.test", 1080);
    if (!http && !https) {
        for (const WinsockUrlParts* p : {&direct, &viaProxy, &viaSocks}) {
            if (!p->target.empty() || !p->authority.empty() || !p->connectionHost.empty() ||
                p->connectionPort != 0) {
                std::abort();
            }
        }
        return 0;
    }
    std::wstring scheme = https ? L"https://" : L"http://";
    if (direct.secure != https) std::abort();
    // The path is what follows the authority; "/" stands for none.
    std::wstring rest = url.substr(scheme.size());
    bool hasPath = rest.find(L'/') != std::wstring::npos;
    std::wstring recomposed = scheme + direct.authority + (hasPath ? direct.target : L"");
    if (recomposed != url) std::abort();
    if (!hasPath && direct.target != L"/") std::abort();
    if (direct.authority.find(L'/') != std::wstring::npos) std::abort();
    if (direct.authority.compare(0, direct.connectionHost.size(), direct.connectionHost) != 0) std::abort();
    if (direct.connectionHost.find(L':') != std::wstring::npos) std::abort();
    if (direct.connectionPort == 0) std::abort();
    if (viaProxy.target != url || viaProxy.connectionHost != L"proxy.test" || viaProxy.connectionPort != 3128 ||
        viaProxy.authority != direct.authority) {
        std::abort();
    }
    if (viaSocks.target != direct.target || viaSocks.connectionPort != 1080) std::abort();
    return 0;
}
