// Transient or final, for every place an attempt can fail, as one table.
#include "download/failure_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using failure::Point;

TEST(Failure, TransientOrFinal) {
    struct Case {
        Point point;
        std::uint32_t code;
        TransportResult result;
    } cases[] = {
        // WinInet: only the time-outs and a connection cut short are worth
        // another attempt.
        {Point::kWininetCall, 12002, kTransportTransient},
        {Point::kWininetCall, 12030, kTransportTransient},
        {Point::kWininetCall, 12031, kTransportTransient},
        {Point::kWininetCall, 10060, kTransportTransient},
        {Point::kWininetCall, 10061, kTransportNoConnection},
        {Point::kWininetCall, 12152, kTransportNoConnection},
        {Point::kWininetCall, 12029, kTransportNoConnection},
        {Point::kWininetCall, 12007, kTransportNoConnection},
        {Point::kWininetCall, 12006, kTransportNoConnection},
        {Point::kWininetCall, 223, kTransportNoConnection},  // past the download cap
        {Point::kWininetCall, 112, kTransportNoConnection},  // the disk is full
        {Point::kWininetCall, 5, kTransportNoConnection},
        {Point::kWininetCall, 0, kTransportNoConnection},
        // The header watch ended the send: transient whatever WinInet said.
        {Point::kWatchTrip, 12002, kTransportTransient},
        {Point::kWatchTrip, 12152, kTransportTransient},
        {Point::kWatchTrip, 6, kTransportTransient},
        // Winsock: once connected the code does not matter; before, no
        // connection is no connection.
        {Point::kOnConnection, 1460, kTransportTransient},
        {Point::kOnConnection, 10054, kTransportTransient},
        {Point::kOnConnection, 38, kTransportTransient},
        {Point::kOnConnection, 8, kTransportTransient},
        {Point::kBeforeConnection, 10061, kTransportNoConnection},
        {Point::kBeforeConnection, 11001, kTransportNoConnection},
        {Point::kBeforeConnection, 1460, kTransportNoConnection},
        // Both transports.
        {Point::kBodyShort, 38, kTransportTransient},
        {Point::kFinal, 223, kTransportNoConnection},
        {Point::kFinal, 112, kTransportNoConnection},
        {Point::kFinal, 12002, kTransportNoConnection},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, failure::Classify(c.point, c.code))
            << "point " << static_cast<int>(c.point) << ", code " << c.code;
    }
}

}  // namespace
