// Which failures of a download attempt are worth another attempt: the one
// place that tells a transient failure from one that ends the download,
// for both transports. Pure; the transports name where their attempt
// failed and with which code, and hand the driver the result this gives.
// Nothing is ever raised.
#pragma once

#include "download/vocabulary.h"

#include <cstdint>

namespace failure {

// Where an attempt failed.
enum class Point {
    // Winsock: the host did not resolve or the connect failed; nothing was
    // sent.
    kBeforeConnection,
    // Winsock: a call failed or a wait ran out once connected (the SOCKS
    // handshake, the request, the answer); whatever the code, the network
    // let the attempt down.
    kOnConnection,
    // A 2xx body ended before its announced length.
    kBodyShort,
    // The disk failed, or the body passes the download cap: another attempt
    // would end the same way.
    kFinal,
    // WinInet: a call failed with the code.
    kWininetCall,
    // WinInet: the header watch ended the send (a header block past its
    // deadline or its growth bound), a wait that ran out whatever WinInet
    // then reported.
    kWatchTrip,
};

// kTransportTransient or kTransportNoConnection. A WinInet call is transient
// only for WinInet's or the socket's time-out and a connection aborted or
// reset.
TransportResult Classify(Point point, std::uint32_t code);

}  // namespace failure
