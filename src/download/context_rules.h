// What the download context decides about the product's proxy settings,
// free of any platform call: the mode of settings that name none, which
// settings a proxy mode keeps, its default port and authentication, the
// lines that report them and the text of the Basic credentials. The
// context's setters (context.cpp) and the settings reader
// (update/proxy_settings.cpp) call them. Pure; only ProxyLogLines raises,
// and only std::bad_alloc.
#pragma once

#include "download/vocabulary.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace settings {

// The mode the program takes from a configured one: an unset mode (no
// NetAcc, or -1) becomes Internet Explorer's settings when wininet.dll is on
// the search path to apply them, and stays unset otherwise (Winsock then goes
// direct). Every other value is kept, a mode unknown to the program too.
ProxyMode ProxyModeOrFallback(ProxyMode mode, bool wininetOnSearchPath);

// What SetProxy makes of a mode and the port the product gave.
struct ProxyDefaults {
    AuthMode authMode = kAuthNone;  // Internet Explorer's settings leave it to WinInet
    bool keepsHost = false;         // a given host (and the port below) is kept
    int port = 0;                   // the port kept with the host
};
// An HTTP proxy without a port takes 8080, a SOCKS proxy 1080; an unset
// mode keeps the host and port as given (Winsock then goes direct).
// Direct and Internet Explorer's settings keep no host.
ProxyDefaults ProxyDefaultsFor(ProxyMode mode, int port);

// What SetProxy reports of the settings it has taken.
struct ProxyReport {
    std::wstring_view host;  // the proxy host in force, empty for none
    int port = 0;
    ProxyMode mode = kProxyInvalid;
    AuthMode authMode = kAuthNone;
    bool useNtlm = false;
    std::wstring_view user;  // the proxy login, empty for none
};
// Its log lines in order, without line ends: "Proxy host:port" when a host
// is set, "Type: ...", "Auth: ..." (NTLM, whatever the mode, when it is
// asked for) and "Proxy l/p: user/***" when a login is set. The password is
// never in them.
struct ProxyLog {
    std::wstring lines[4];
    std::size_t count = 0;
};
ProxyLog ProxyLogLines(const ProxyReport& report);

// The plain text of the Basic credentials, "user:password", one byte per
// character, written to out (room for user.size() + password.size() + 1
// bytes); returns its length. The first character of 256 or above ends the
// whole text there: the colon and the password included when it is in the
// user.
std::size_t BasicPlainText(std::wstring_view user, std::wstring_view password, char* out);

}  // namespace settings
