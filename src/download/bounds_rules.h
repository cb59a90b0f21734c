// What a peer may make one download attempt spend, free of any platform
// call: the most body bytes an attempt takes (announced or received), and
// the least progress a body must make over a window of time. Both
// transports ask these between their reads; the numbers live here and
// nowhere else. Pure functions; nothing is ever raised.
#pragma once

#include <cstdint>

namespace bounds {

// The most body bytes one attempt takes, received or announced. The update
// cabinet holds the updater and its checksum files, a few MiB in all; 64
// MiB leaves it room to grow tenfold and more, and is still a small part of
// any volume the product is installed on, so a peer that sends without end
// (or announces more) cannot fill the disk, often the system drive, before
// the attempt ends. A body of exactly this size is taken.
constexpr std::uint64_t kDownloadCapBytes = 64ull * 1024 * 1024;

// Whether a body that has brought `received` bytes may take `more`.
bool BodyWithinCap(std::uint64_t received, std::uint64_t more);
// Whether an announced body length (Content-Length) may be fetched at all.
bool AnnouncedWithinCap(std::uint64_t announced);

// The slow-retrieval floor: an attempt whose body brings fewer than
// kSlowFloorBytes in one window (TimeLimits::slowWindowMs, limits_rules.h)
// ends as a transient failure. The bounds on silence cannot end a peer that
// sends a byte just before each of them runs out; this does. A peer that
// keeps to the floor exactly is bounded by the cap alone; what it can spend
// then is the time of an unattended run, never the disk.
constexpr std::uint64_t kSlowFloorBytes = 16 * 1024;

// Counts the bytes of consecutive windows, each starting where the last one
// was judged. Times are a millisecond tick counter that may wrap.
class ProgressFloor {
public:
    ProgressFloor(std::uint32_t startMs, std::uint32_t windowMs, std::uint64_t floorBytes = kSlowFloorBytes)
        : windowStart_(startMs), windowMs_(windowMs), floorBytes_(floorBytes) {}
    void Add(std::uint64_t bytes) { inWindow_ += bytes; }
    // False once a whole window has passed with fewer than the floor's
    // bytes; a window that made it starts the next one at nowMs.
    bool Holds(std::uint32_t nowMs);

private:
    std::uint32_t windowStart_;
    std::uint32_t windowMs_;
    std::uint64_t floorBytes_;
    std::uint64_t inWindow_ = 0;
};

}  // namespace bounds
