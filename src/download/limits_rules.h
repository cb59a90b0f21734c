// Every time limit of a download and its retry policy, in one record, free
// of any platform call. The download context carries one (DownloadContext::
// limits) and every transport, the progress channel and the driver read their
// bounds from it. The program never changes it: a default-made record holds
// the real values. Test tools and unit programs shorten fields of the
// context's record, the one way to see a bound end a wait without waiting
// the program's own. Plain data; nothing is ever raised.
#pragma once

#include <cstdint>

namespace limits {

// The length of one readiness wait in front of every Winsock send and
// receive: one idle second of the idle watch. The unit the idle bound is
// counted in, not a limit of its own.
constexpr long kReadyWaitSeconds = 1;

struct TimeLimits {
    // Retry policy of the driver: at most this many attempts over the two
    // transports, and the pause after an attempt that failed for a reason
    // worth another one.
    int maxAttempts = 5;
    std::uint32_t transientPauseMs = 5000;

    // How long a silent peer may keep a Winsock attempt waiting when nobody
    // takes the idle reports, in idle seconds: the program runs elevated and
    // unattended, and a peer that accepts and then says nothing must not
    // hold it for ever.
    int idleBoundSeconds = 60;
    // How long the whole header block may take to arrive, from the request
    // on (both transports). The silence bounds cannot end a peer that drips
    // a header line just before each of them runs out; this does. Twice the
    // silence bound: a slow proxy may stay silent for nearly a minute (after
    // a connect of up to half a minute, through WinInet) and still deliver.
    std::uint32_t headerDeadlineMs = 120000;
    // The window of the slow-retrieval floor on the body (bounds_rules.h):
    // a body that brings fewer than the floor's bytes in one ends the
    // attempt. A 56 kbit/s line moves about 2 MiB in five minutes, more than
    // a hundred times the floor, so a slow but honest link always passes,
    // and one whose proxy pauses for a minute or two does too.
    std::uint32_t slowWindowMs = 5 * 60 * 1000;

    // WinInet's own waits. A TCP connection that takes longer than the
    // connect bound is not coming: the system's own SYN retries give up
    // after about 21 s.
    std::uint32_t wininetConnectMs = 30000;
    // Sending the request and receiving between two pieces of the answer.
    // A full minute of silence, the Winsock idle bound too: a proxy that
    // fetches or scans a file before it answers stays silent for a while,
    // and a slow link delivers its first bytes late, but neither is silent
    // for a minute. The bound is on silence, not on the length of the
    // download.
    std::uint32_t wininetSendMs = 60000;
    std::uint32_t wininetReceiveMs = 60000;
    // How long a WinInet send past its header bounds may take to end once
    // its request handle is closed, before its connection is cut under it.
    // Closing the handle ends the call at once where it works at all.
    std::uint32_t watchGraceMs = 5000;

    // The progress pipe: how long a report waits for a free instance when
    // every one is busy, and how long a connected listener may take to read
    // a report and answer it (a report left unanswered that long counts as
    // answered 0).
    std::uint32_t pipeBusyWaitMs = 60000;
    std::uint32_t progressAnswerMs = 10000;
    // After a report that waited out one of those bounds, the listener is
    // left alone for a pause that doubles while offered reports keep
    // missing, up to the longest (progress_rules.h).
    std::uint32_t reportFirstPauseMs = 30000;
    std::uint32_t reportLongestPauseMs = 480000;
};

}  // namespace limits
