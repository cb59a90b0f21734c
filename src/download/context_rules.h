// What the download context decides about the product's proxy settings,
// free of any platform call: which settings a proxy mode keeps, its default
// port and authentication, and the text of the Basic credentials. The
// context's setters (context.cpp) call them. Pure; nothing is ever raised.
#pragma once

#include "download/vocabulary.h"

#include <cstddef>
#include <string_view>

namespace settings {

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

// The plain text of the Basic credentials, "user:password", one byte per
// character, written to out (room for user.size() + password.size() + 1
// bytes); returns its length. The first character of 256 or above ends the
// whole text there: the colon and the password included when it is in the
// user.
std::size_t BasicPlainText(std::wstring_view user, std::wstring_view password, char* out);

}  // namespace settings
