// The product's own network settings: Setup\setup.ini below the installation
// folder, section "Common", handed to the process-wide download context before
// the download. Also the decoding of passwords stored as "b?" + Base64. The
// buffers here live only during the call; the context's setters copy them.
#include "update/proxy_settings.h"

#include "download/base64_rules.h"
#include "download/context.h"
#include "download/context_rules.h"
#include "transport/wininet/offline_probe.h"

#include <cwchar>
#include <string>
#include <string_view>

namespace {

constexpr int kTextUnits = 260;           // host, user and password as read
constexpr int kClearUnits = 32768;        // the decoded password
constexpr int kClearCapacity = 32766;     // keeps a zero at the end of clear

constexpr wchar_t kSection[] = L"Common";

// Copies at most kTextUnits - 1 characters of value into a zero-filled buffer.
void CopyCurrent(wchar_t (&buffer)[kTextUnits], const std::wstring& value) {
    std::wmemset(buffer, 0, kTextUnits);
    std::wcsncpy(buffer, value.c_str(), kTextUnits);
    buffer[kTextUnits - 1] = L'\0';
}

}  // namespace

int LoadProxySettings() {
    std::wstring path = installFolder + L"\\Setup\\" + L"setup.ini";
    const wchar_t* file = path.c_str();
    const int currentPort = downloadContext.proxyPort;

    wchar_t host[kTextUnits];
    CopyCurrent(host, downloadContext.proxyHost);
    int mode = static_cast<int>(GetPrivateProfileIntW(kSection, L"NetAcc", -1, file));
    GetPrivateProfileStringW(kSection, L"NetIP", host, host, kTextUnits, file);
    int port = static_cast<int>(GetPrivateProfileIntW(kSection, L"NetPort", currentPort, file));

    mode = settings::ProxyModeOrFallback(mode, WininetOnSearchPath());

    // Before SetProxy: its log line names the authentication chosen from it.
    downloadContext.useNtlm = GetPrivateProfileIntW(kSection, L"UseNTLM", 0, file) != 0;
    downloadContext.SetProxy(host, mode, port);

    wchar_t user[kTextUnits];
    wchar_t password[kTextUnits];
    CopyCurrent(user, downloadContext.proxyUser);
    CopyCurrent(password, downloadContext.proxyPassword);
    GetPrivateProfileStringW(kSection, L"NetUser", user, user, kTextUnits, file);
    GetPrivateProfileStringW(kSection, L"NetPwd", password, password, kTextUnits, file);

    wchar_t clear[kClearUnits];
    std::wmemset(clear, 0, kClearUnits);
    if (password[0] != L'\0') DecodeNetPassword(password, clear, kClearCapacity);
    downloadContext.SetProxyCredentials(user, clear);
    SecureZeroMemory(clear, sizeof clear);
    SecureZeroMemory(password, sizeof password);
    return 0;
}

int DecodeNetPassword(const wchar_t* text, wchar_t* clear, int capacity) {
    return static_cast<int>(base64::DecodePassword(
        std::wstring_view(text), clear, capacity < 0 ? 0 : static_cast<size_t>(capacity)));
}

int Base64Decode(const char* text, unsigned char* out, DWORD& length) {
    base64::Decoded decoded = base64::Decode(std::string_view(text), out, length);
    length = static_cast<DWORD>(decoded.length);
    return static_cast<int>(decoded.code);
}
