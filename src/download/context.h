// The process-wide download context: settings, credentials, the progress
// callback and the lazily made transport bindings. Exactly one instance,
// built during static initialisation (its construction prints the first line
// of every run) and torn down at process exit. It owns its strings, the two
// modules, the WinInet root handle and the Winsock start-up.
#pragma once

#include "download/limits_rules.h"
#include "download/unique_handle.h"
#include "download/vocabulary.h"

#include <windows.h>
#include <wininet.h>

#include <string>

constexpr int kUserAgentLength = 100;
extern wchar_t userAgent[kUserAgentLength];

// The product's installation folder; set once by the update run.
extern std::wstring installFolder;

// A WinInet handle, closed through the InternetCloseHandle slot it points
// to: the slot is read at close time, so the owner may exist before the
// library is bound, and must not outlive the library. No default: an owner
// without a slot could never close its handle.
struct InternetHandleTraits {
    using Slot = decltype(&::InternetCloseHandle);
    using Type = HINTERNET;
    explicit InternetHandleTraits(const Slot* slot) noexcept : closer(slot) {}
    static Type None() { return nullptr; }
    void Close(Type handle) const {
        if (*closer) (*closer)(handle);
    }
    const Slot* closer;
};
using UniqueInternetHandle = UniqueAny<InternetHandleTraits>;

struct DownloadContext {
    DownloadContext();
    ~DownloadContext();
    DownloadContext(const DownloadContext&) = delete;
    DownloadContext& operator=(const DownloadContext&) = delete;

    void SetProxy(const wchar_t* host, ProxyMode mode, int port);
    void SetProxyCredentials(const wchar_t* user, const wchar_t* password);
    // Drops the WinInet binding (root handle, advapi32, wininet) and ends
    // Winsock when it was started.
    void ReleaseTransports();
    // Step 1 of ReleaseTransports alone: what every SetProxy does.
    void ReleaseWininet();

    DWORD status = 0;
    ProxyMode proxyMode = kProxyInvalid;
    AuthMode authMode = kAuthNone;
    std::wstring proxyHost;
    int proxyPort = 0;
    std::wstring proxyUser;
    std::wstring proxyPassword;
    std::string proxyAuthToken;
    bool useNtlm = false;
    ProgressCallback progressCallback = nullptr;
    // Whether the callback's listener sent a whole answer to the last
    // report; null for a callback that always answers. Set together with
    // progressCallback.
    bool (*progressAnswered)() = nullptr;
    // Every time limit and the retry policy. The program keeps the real
    // values; only test tools shorten them.
    limits::TimeLimits limits;
    bool wininetLoaded = false;
    bool winsockStarted = false;

    // Bound at run time by InitWininet; never cleared once resolved.
    decltype(&::InternetOpenW) InternetOpenW = nullptr;
    decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
    decltype(&::InternetConnectW) InternetConnectW = nullptr;
    decltype(&::InternetReadFile) InternetReadFile = nullptr;
    decltype(&::InternetWriteFile) InternetWriteFile = nullptr;
    decltype(&::InternetSetOptionW) InternetSetOptionW = nullptr;
    decltype(&::HttpOpenRequestW) HttpOpenRequestW = nullptr;
    decltype(&::HttpAddRequestHeadersW) HttpAddRequestHeadersW = nullptr;
    decltype(&::HttpSendRequestW) HttpSendRequestW = nullptr;
    decltype(&::HttpSendRequestExW) HttpSendRequestExW = nullptr;
    decltype(&::HttpQueryInfoW) HttpQueryInfoW = nullptr;
    decltype(&::LogonUserW) LogonUserW = nullptr;
    decltype(&::ImpersonateLoggedOnUser) ImpersonateLoggedOnUser = nullptr;
    decltype(&::RevertToSelf) RevertToSelf = nullptr;
    decltype(&::InternetQueryOptionW) InternetQueryOptionW = nullptr;
    decltype(&::HttpEndRequestW) HttpEndRequestW = nullptr;
    decltype(&::InternetGetLastResponseInfoW) InternetGetLastResponseInfoW = nullptr;
    decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable = nullptr;

    // ReleaseWininet closes the root handle first, then frees advapi32, then
    // wininet. Declared so that destruction keeps that order too, and after
    // the entry points, so that the close function outlives the handle.
    UniqueModule wininetModule;
    UniqueModule advapiModule;
    UniqueInternetHandle internetHandle{InternetHandleTraits{&InternetCloseHandle}};
};

extern DownloadContext downloadContext;

