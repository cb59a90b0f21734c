// The process-wide download context: construction at static initialisation,
// the two setters the product settings call, the teardown at process exit.
// Uses the log channel, the offline probe and (for teardown) Winsock.
#include "download/context.h"

#include "download/base64_rules.h"
#include "download/narrow_text.h"
#include "download/secret_text.h"
#include "download/context_rules.h"
#include "download/log_progress.h"
#include "transport/wininet/offline_probe.h"

#include <winsock2.h>

#include <cstring>
#include <cwchar>

// Declaration order is construction order: the agent text and the folder
// exist before the context's constructor logs.
wchar_t userAgent[kUserAgentLength];
std::wstring installFolder;
DownloadContext downloadContext;

namespace {

const wchar_t* ProxyTypeText(ProxyMode mode) {
    switch (mode) {
        case kProxyDirect: return L"no proxy";
        case kProxyIE: return L"use IE settings";
        case kProxyHttp: return L"standard HTTP proxy (rfc2616,2617)";
        case kProxySocks: return L"SOCKS proxy (rfc1928,1929)";
        default: return L"Invalid";
    }
}

const wchar_t* AuthText(AuthMode mode) {
    switch (mode) {
        case kAuthBasic: return L"basic authentication, use Winsock";
        case kAuthOther: return L"another authentication, use WinInet";
        default: return L"no authentication";
    }
}

}  // namespace

DownloadContext::DownloadContext() {
    proxyMode = WininetOnSearchPath() ? kProxyIE : kProxyInvalid;
    progressCallback = PipeProgressCallback;
    progressAnswered = ProgressListenerAnswered;
    wcsncpy(userAgent, L"Pullar/5.00 (unknown)", kUserAgentLength - 1);
    LogLine(L"PULLAR: Agent=%ls", userAgent);
}

DownloadContext::~DownloadContext() {
    ReleaseTransports();
    WipeText(proxyPassword);
    WipeText(proxyAuthToken);
}

void DownloadContext::ReleaseWininet() {
    if (!wininetLoaded) return;
    // Root handle before the libraries that implement it.
    internetHandle.Reset();
    advapiModule.Reset();
    wininetModule.Reset();
    wininetLoaded = false;
}

void DownloadContext::ReleaseTransports() {
    ReleaseWininet();
    if (winsockStarted) {
        winsockStarted = false;
        WSACleanup();
    }
}

void DownloadContext::SetProxy(const wchar_t* host, ProxyMode mode, int port) {
    proxyMode = mode;
    authMode = kAuthNone;
    // The next WinInet request binds anew, with the new mode.
    ReleaseWininet();
    if (mode == kProxyIE && IEOffline()) {
        proxyMode = kProxyDirect;
        LogLine(L"PULLAR: IE in offline mode, switching to Direct connection");
    }
    settings::ProxyDefaults defaults = settings::ProxyDefaultsFor(proxyMode, port);
    authMode = defaults.authMode;
    if (defaults.keepsHost && host) {
        proxyHost = host;
        proxyPort = defaults.port;
    }
    if (!proxyHost.empty()) LogLine(L"PULLAR: Proxy %ls:%d", proxyHost.c_str(), proxyPort);
    LogLine(L"PULLAR: Type: %ls", ProxyTypeText(proxyMode));
    LogLine(L"PULLAR: Auth: %ls", useNtlm ? L"NTLM" : AuthText(authMode));
    if (!proxyUser.empty()) LogLine(L"PULLAR: Proxy l/p: %ls/***", proxyUser.c_str());
}

void DownloadContext::SetProxyCredentials(const wchar_t* user, const wchar_t* password) {
    proxyUser = user ? user : L"";
    // The old password and token are wiped before their memory is let go.
    WipeText(proxyPassword);
    proxyPassword = password ? password : L"";
    size_t n = proxyUser.size() + proxyPassword.size() + 2;
    NarrowBuffer plain(static_cast<char*>(std::calloc(n, 1)));
    if (!plain) return;
    size_t m = settings::BasicPlainText(proxyUser, proxyPassword, plain.get());
    NarrowBuffer token(static_cast<char*>(std::calloc(base64::EncodedLength(m) + 1, 1)));
    if (token) base64::Encode(reinterpret_cast<const unsigned char*>(plain.get()), m, token.get());
    SecureZeroMemory(plain.get(), n);  // the clear password leaves no copy behind
    if (!token) return;
    WipeText(proxyAuthToken);
    proxyAuthToken = token.get();
    // The token decodes to the password: its copy goes too.
    SecureZeroMemory(token.get(), std::strlen(token.get()));
}
