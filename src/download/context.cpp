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

DownloadContext::DownloadContext() {
    // The mode of settings that name none, until the product's are read.
    proxyMode = settings::ProxyModeOrFallback(kProxyInvalid, WininetOnSearchPath());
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
    settings::ProxyReport report;
    report.host = proxyHost;
    report.port = proxyPort;
    report.mode = proxyMode;
    report.authMode = authMode;
    report.useNtlm = useNtlm;
    report.user = proxyUser;
    settings::ProxyLog log = settings::ProxyLogLines(report);
    for (std::size_t i = 0; i < log.count; ++i) LogLine(L"%ls", log.lines[i].c_str());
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
