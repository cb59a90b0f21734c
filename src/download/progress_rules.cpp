// The gate of the progress callback; see progress_rules.h.
#include "download/progress_rules.h"

namespace progress {

ReportGate::ReportGate(const limits::TimeLimits& limits)
    : firstPauseMs_(limits.reportFirstPauseMs),
      longestPauseMs_(limits.reportLongestPauseMs < limits.reportFirstPauseMs ? limits.reportFirstPauseMs
                                                                             : limits.reportLongestPauseMs) {}

bool ReportGate::Offer(std::uint32_t now) const {
    // Unsigned difference: right across the tick's wrap.
    return pauseMs_ == 0 || now - pauseStart_ >= pauseMs_;
}

void ReportGate::Record(std::uint32_t now, bool missed) {
    if (!missed) {
        pauseMs_ = 0;
        return;
    }
    if (pauseMs_ == 0) {
        pauseMs_ = firstPauseMs_;
    } else {
        pauseMs_ = pauseMs_ > longestPauseMs_ / 2 ? longestPauseMs_ : pauseMs_ * 2;
    }
    pauseStart_ = now;
}

}  // namespace progress
