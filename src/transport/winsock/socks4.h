// SOCKS 4 CONNECT on a freshly connected socket, before any HTTP byte: the
// request carries the destination's IPv4 address (resolved here, never the
// name) and the proxy user name as user id; the password is never sent.
// Used by HttpGetWinsock in proxy mode 3; the bytes themselves are built and
// judged in socks4_rules.cpp.
#pragma once

#include "download/context.h"
#include "download/attempt_failure.h"
#include "transport/winsock/socks4_rules.h"
#include "transport/winsock/tcp.h"

#include <winsock2.h>

// 0 tunnel open; 3 refused (status = reply code); 8 no memory for the
// request; 1 with status 11001 (WSAHOST_NOT_FOUND) when the destination host
// does not resolve, found before anything is sent. Network failures raise a
// DWORD (kErrPeerClosedEarly when the proxy closes before its 8 reply bytes;
// 1460 once idle has seen its bound with nobody listening), a cancel raises
// UserAbort. idle takes the idle seconds of the wait for the reply.
DWORD SocksConnect(const wchar_t* proxyUser, DWORD& statusOut, SOCKET s, const wchar_t* authority,
                   IdleWatch& idle);
