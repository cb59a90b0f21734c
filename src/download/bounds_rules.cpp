// The bounds on what one download attempt spends; see bounds_rules.h.
#include "download/bounds_rules.h"

namespace bounds {

bool BodyWithinCap(std::uint64_t received, std::uint64_t more) {
    // received never passes the cap, so the difference does not wrap.
    return received <= kDownloadCapBytes && more <= kDownloadCapBytes - received;
}

bool AnnouncedWithinCap(std::uint64_t announced) { return announced <= kDownloadCapBytes; }

bool ProgressFloor::Holds(std::uint32_t nowMs) {
    // Unsigned tick arithmetic stays right across the counter's wrap.
    if (nowMs - windowStart_ < windowMs_) return true;
    if (inWindow_ < floorBytes_) return false;
    windowStart_ = nowMs;
    inWindow_ = 0;
    return true;
}

}  // namespace bounds
