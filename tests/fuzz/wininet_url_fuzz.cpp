// Fuzz target for the WinInet transport's URL split and account split.
// Oracles: a split URL recomposes from its parts (prefix, host, the rest of
// the authority, path); the host holds neither ':' nor '/'; the port is in
// 1..65536 and is 65536 exactly when the written number is past 65535 (no
// wrap-around into another port); an NTLM account recomposes from its
// domain and user; a bypass list that names the host as it is (or "*")
// never lets the proxy credentials go to it.
#include "transport/wininet/wininet_rules.h"

#include "download/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The number written after the port's colon: blanks, then digits, stopping
// at a value past 65535.
std::uint32_t WrittenPort(std::wstring_view after) {
    size_t i = 0;
    while (i < after.size() && (after[i] == L' ' || after[i] == L'\t')) ++i;
    std::uint32_t value = 0;
    for (; i < after.size() && after[i] >= L'0' && after[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(after[i] - L'0');
        if (value > 65535) return 65536;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bytes = bytes.substr(0, bytes.find('\0'));  // the URL is a zero-terminated text
    std::wstring url = text::BytesToWide(bytes);

    std::wstring host = L"unset", path = L"unset";
    int port = -1;
    bool split = wininet::SplitUrl(url.c_str(), host, port, path);
    std::wstring_view text(url);
    bool plain = text.substr(0, 7) == L"http://";
    bool secure = text.substr(0, 8) == L"https://";
    Check(split == (plain || secure));
    Check(wininet::IsSecureUrl(url.c_str()) == secure);
    if (!split) {
        Check(host == L"unset" && path == L"unset" && port == -1);
    } else {
        std::wstring_view rest = text.substr(secure ? 8 : 7);
        Check(host.find(L':') == std::wstring::npos && host.find(L'/') == std::wstring::npos);
        Check(!path.empty() && path[0] == L'/');
        Check(rest.substr(0, host.size()) == host);
        std::wstring_view tail = rest.substr(host.size());
        std::wstring_view authorityRest;
        if (rest.find(L'/') == std::wstring_view::npos) {
            Check(path == L"/");
            authorityRest = tail;
        } else {
            Check(tail.size() >= path.size() && tail.substr(tail.size() - path.size()) == path);
            authorityRest = tail.substr(0, tail.size() - path.size());
        }
        Check(authorityRest.find(L'/') == std::wstring_view::npos);
        Check(authorityRest.empty() || authorityRest[0] == L':');
        std::uint32_t written = authorityRest.empty() ? 0 : WrittenPort(authorityRest.substr(1));
        int expected = written != 0 ? static_cast<int>(written) : (secure ? 443 : 80);
        Check(port == expected);
        Check(port >= 1 && port <= 65536);

        std::wstring proxy = wininet::ProxyText(host, port);
        Check(proxy.substr(0, host.size()) == host && proxy[host.size()] == L':');
        Check(text::ParseDecimalSaturating(std::wstring_view(proxy).substr(host.size() + 1)) ==
              static_cast<std::uint64_t>(port));
    }

    // The input before the first ';' as a host, the whole input as the
    // bypass list: a list holding the host itself (or '*') matches it.
    std::wstring_view candidate = std::wstring_view(url).substr(0, url.find(L';'));
    if (candidate.find_first_of(L" \t\r\n") == std::wstring_view::npos) {
        wininet::ProxyFacts facts;
        facts.proxyNamed = true;
        facts.bypassKnown = true;
        facts.bypass = url;
        Check(candidate.empty() ||
              !wininet::ProxyCredentialsAllowed(facts, candidate, L"update.example"));
        std::wstring star = url + L";*";
        facts.bypass = star;
        Check(!wininet::ProxyCredentialsAllowed(facts, candidate, candidate));
    }

    std::wstring domain = L"unset", user = L"unset";
    if (wininet::SplitNtlmUser(url, domain, user)) {
        Check(domain.find(L'\\') == std::wstring::npos);
        Check(domain + L'\\' + user == url);
    } else {
        Check(url.find(L'\\') == std::wstring::npos && domain == L"unset" && user == L"unset");
    }
    return 0;
}
