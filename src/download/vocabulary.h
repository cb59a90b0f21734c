// The program's shared vocabulary, free of any Windows header: proxy and
// authentication modes, transport results, progress report kinds, the
// program's own fixed codes and the progress callback type. The Windows-side
// headers include it; the rules files (pure functions built both into the
// program and natively for tests and fuzzing) include nothing else of ours.
#pragma once

#include <cstdint>

using ProxyMode = int;
constexpr ProxyMode kProxyInvalid = -1;  // not set; Winsock goes direct
constexpr ProxyMode kProxyDirect = 0;
constexpr ProxyMode kProxyIE = 1;        // WinInet's preconfigured settings
constexpr ProxyMode kProxyHttp = 2;
constexpr ProxyMode kProxySocks = 3;

using AuthMode = int;
constexpr AuthMode kAuthNone = 0;
constexpr AuthMode kAuthBasic = 1;       // Basic token sent by Winsock
constexpr AuthMode kAuthOther = 2;       // left to WinInet

// Result of one transport attempt, always read together with a status.
enum TransportResult : std::uint32_t {
    kTransportOk = 0,             // 2xx with the body read, or 304
    kTransportNoConnection = 1,   // failure not worth a retry
    kTransportTransient = 2,      // network failure worth a retry
    kTransportHttpStatus = 3,     // any other status, or a SOCKS refusal
    kTransportStartFailed = 4,    // the transport could not be started
    kTransportNoMemory = 8,       // no memory for the SOCKS request
    kTransportCancelled = 1223,   // the progress listener cancelled
};

// Kinds of progress report.
constexpr int kProgressLength = 0;     // total body length
constexpr int kProgressReceived = 1;   // body bytes so far
constexpr int kProgressDone = 2;       // end of an attempt that sent kind 0
constexpr int kProgressText = 3;       // a message text
constexpr int kProgressChunk = 6;      // bytes of a chunk; 0 for an idle second
constexpr int kProgressStart = 9;      // before the first attempt
constexpr int kProgressRetry = 10;     // before each further attempt

// kind, value, text (may be null) -> answer; -1 asks for an abort.
using ProgressCallback = int (*)(int kind, int value, const wchar_t* text);

// The program's own fixed result codes. Everything else it reports is a
// Windows, Winsock or WinInet error code; those it names are spelled out
// here by value, with the Windows name beside.

// Download driver results.
constexpr std::uint32_t kErrTransferFailed = 0x20000004;   // no connection, network error, 5xx, SOCKS 91/92
constexpr std::uint32_t kErrProxyAuthFailed = 0x20000005;  // 407, or SOCKS 93
constexpr std::uint32_t kErrHttpStatus = 0x20000006;       // any other unsuccessful status

// Both transports: a body past the download cap, announced or received.
constexpr std::uint32_t kErrDownloadTooLarge = 223;  // ERROR_FILE_TOO_LARGE

// Winsock: a failed socket call whose WSAGetLastError reads 0.
constexpr std::uint32_t kErrSocketNoCode = 5;        // ERROR_ACCESS_DENIED, as the connect layer uses
// Winsock: the peer closed before the announced body, or before the SOCKS reply.
constexpr std::uint32_t kErrPeerClosedEarly = 38;    // ERROR_HANDLE_EOF

// WinInet: the binding has no root handle although no call reported an error.
constexpr std::uint32_t kErrNoRootHandle = 6;        // ERROR_INVALID_HANDLE
// WinInet: a URL with neither "http://" nor "https://".
constexpr std::uint32_t kErrUnrecognizedScheme = 12006;  // ERROR_INTERNET_UNRECOGNIZED_SCHEME
// WinInet: the body ended before the announced Content-Length.
constexpr std::uint32_t kErrConnectionAborted = 12030;   // ERROR_INTERNET_CONNECTION_ABORTED
// WinInet: a response header block past the transport's cap.
constexpr std::uint32_t kErrHeaderBlockTooLong = 12152;  // ERROR_HTTP_INVALID_SERVER_RESPONSE
