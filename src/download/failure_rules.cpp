// Transient or final: see failure_rules.h.
#include "download/failure_rules.h"

namespace failure {
namespace {

// The WinInet codes that mean the network let the attempt down.
constexpr std::uint32_t kInternetTimeout = 12002;            // ERROR_INTERNET_TIMEOUT
constexpr std::uint32_t kInternetConnectionAborted = 12030;  // ERROR_INTERNET_CONNECTION_ABORTED
constexpr std::uint32_t kInternetConnectionReset = 12031;    // ERROR_INTERNET_CONNECTION_RESET
// The socket's own time-out, which some WinInet builds hand on as it is when
// a body read outlasts the receive time-out.
constexpr std::uint32_t kSocketTimedOut = 10060;             // WSAETIMEDOUT

bool WininetCodeIsTransient(std::uint32_t code) {
    switch (code) {
        case kInternetTimeout:
        case kInternetConnectionAborted:
        case kInternetConnectionReset:
        case kSocketTimedOut:
            return true;
        default:
            return false;
    }
}

}  // namespace

TransportResult Classify(Point point, std::uint32_t code) {
    switch (point) {
        case Point::kOnConnection:
        case Point::kBodyShort:
        case Point::kWatchTrip:
            return kTransportTransient;
        case Point::kWininetCall:
            return WininetCodeIsTransient(code) ? kTransportTransient : kTransportNoConnection;
        case Point::kBeforeConnection:
        case Point::kFinal:
            break;
    }
    return kTransportNoConnection;
}

}  // namespace failure
