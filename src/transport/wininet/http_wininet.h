// One HTTP GET through the bound WinInet: IE settings or an explicit proxy,
// HTTP or HTTPS, NTLM logon and impersonation for the proxy account. Sits on
// the binding in the download context; used by the download driver. Each call
// owns its connection and request handles and its logon token and releases
// them before it returns; the root handle stays with the context.
#pragma once

#include "download/context.h"
#include "download/output_file.h"

#include <wininet.h>

#include "download/bounds_rules.h"
#include "transport/wininet/wininet_rules.h"

#include <string>

// One attempt: never retries, never follows a redirect. statusOut gets the
// HTTP status, or the error code of a failed call; responseHeaders the raw
// header block. outputFile may be null (the body is then read and dropped).
// A 2xx body announced or received past the download cap (bounds_rules.h)
// ends it as 1 with status kErrDownloadTooLarge, one below the
// slow-retrieval floor as 2 with status 12002 (ERROR_INTERNET_TIMEOUT).
// Every wait inside WinInet, the header block's deadline and the floor's
// window are bounded by the context's time limits (limits_rules.h).
TransportResult HttpGetWininet(DownloadContext& context, const wchar_t* url, CGenFile* outputFile,
                               DWORD& statusOut, std::string& responseHeaders);

// Reads the raw header block (status line and header lines, each ended by
// CR LF) of an answered request into responseHeaders. 0 when done; 1 or 2
// (as failure_rules.h classifies a failed WinInet call) with the code in statusOut when it could not be
// read, or when it is longer than wininet::kHeaderCapUnits characters
// (kErrHeaderBlockTooLong).
DWORD HttpGetWininetHeader(HINTERNET request, DownloadContext& context, DWORD& statusOut,
                           std::string& responseHeaders);
