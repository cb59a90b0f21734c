// One HTTP/1.0 GET over a raw TCP connection: direct, through an HTTP proxy
// (Basic proxy authentication) or a SOCKS 4 tunnel. Called by the download
// driver for one attempt; the body goes through the output file's Write,
// the header text (as received) and the status go back to the driver. The
// attempt owns its socket and closes it before returning. What it decides
// (URL, request, response, 407) lives in http_rules.cpp.
#pragma once

#include "download/context.h"
#include "download/output_file.h"

#include <string>

// Never raises. outputFile may be null: the body is then read and dropped.
// A 2xx answer whose announced Content-Length did not arrive in full is a
// transient failure (2) with status kErrPeerClosedEarly. A failed Write ends
// the attempt at once as 1 with the write's code as status; so does a body
// past the download cap (bounds_rules.h), received or announced by a 2xx
// answer's Content-Length, with status kErrDownloadTooLarge: nothing past
// the cap is written, and nothing at all when the announcement is. A body
// that brings less than the slow-retrieval floor in a window ends it as 2
// with status 1460. A peer that
// stays silent while nobody takes the idle reports ends it after the idle
// bound as 2 with status 1460 (ERROR_TIMEOUT). A header block still
// incomplete past the header deadline ends it, at the first bytes that
// arrive past it, the same way (a silent peer is left to the idle bound and
// a listener). The bounds are the context's time limits (limits_rules.h).
TransportResult HttpGetWinsock(std::string& responseHeaders, DownloadContext& context,
                               const wchar_t* url, CGenFile* outputFile, DWORD& statusOut);
