// One HTTP GET through the bound WinInet: IE settings or an explicit proxy,
// HTTP or HTTPS, NTLM logon and impersonation for the proxy account. Sits on
// the binding in the download context; used by the download driver. Each call
// owns its connection and request handles and its logon token and releases
// them before it returns; the root handle stays with the context.
#pragma once

#include "download/common.h"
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
TransportResult HttpGetWininet(DownloadContext& context, const wchar_t* url, CGenFile* outputFile,
                               DWORD& statusOut, std::string& responseHeaders);

// Reads the raw header block (status line and header lines, each ended by
// CR LF) of an answered request into responseHeaders. 0 when done; 1 or 2
// (as WininetErrorResult) with the code in statusOut when it could not be
// read, or when it is longer than kWininetHeaderCapUnits characters
// (kErrHeaderBlockTooLong).
DWORD HttpGetWininetHeader(HINTERNET request, DownloadContext& context, DWORD& statusOut,
                           std::string& responseHeaders);

// Bounds on every wait inside WinInet, in milliseconds. The program keeps
// the defaults; test tools may shorten them to see a bound end a wait.
struct WininetTimeouts {
    // A TCP connection that takes longer is not coming: the system's own
    // SYN retries give up after about 21 s.
    DWORD connectMs = 30000;
    // Sending the request and receiving between two pieces of the answer.
    // A full minute of silence, the Winsock transport's idle bound too: a
    // proxy that fetches or scans a file before it answers stays silent
    // for a while, and a slow link delivers its first bytes late, but
    // neither is silent for a minute. A slow, steady transfer is never cut:
    // the bound is on silence, not on the length of the download.
    DWORD sendMs = 60000;
    DWORD receiveMs = 60000;
    // Sending the request and reading the whole header block, from the send
    // on. The silence bounds above cannot end a peer that drips a header
    // line just before each of them runs out. Twice the silence bound: a
    // slow proxy may be silent for nearly a minute, after a connect of up
    // to half a minute, and still deliver.
    DWORD headerMs = 120000;
    // The window of the slow-retrieval floor on the body (bounds_rules.h).
    DWORD slowWindowMs = bounds::kSlowWindowMs;
    // How long a send past its header bounds may take to end once its
    // request handle is closed, before its connection is cut under it.
    // Closing the handle ends the call at once where it works at all.
    DWORD watchGraceMs = 5000;
};
extern WininetTimeouts wininetTimeouts;
