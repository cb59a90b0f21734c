// When the progress callback offers a report to the listener: after a report
// that waited out a bound (no answer in time, or every pipe instance busy),
// the listener is left alone for a pause, then offered reports again. The
// pause doubles while offered reports keep missing, up to a longest pause,
// and ends for good with the first report that does not miss. A slow
// listener thus keeps its reports and its ability to cancel, and whoever
// squats on the pipe's name costs the download at most one bound per pause.
// Pure; the caller supplies a millisecond tick that may wrap. The pause
// lengths come from the time limits (limits_rules.h).
#pragma once

#include "download/limits_rules.h"

#include <cstdint>

namespace progress {

class ReportGate {
public:
    // The pauses of the record; the longest is at least the first.
    explicit ReportGate(const limits::TimeLimits& limits = limits::TimeLimits{});

    // Whether a report made at tick `now` is offered to the listener.
    bool Offer(std::uint32_t now) const;
    // The outcome of an offered report that ended at tick `now`: missed
    // when it waited out a bound.
    void Record(std::uint32_t now, bool missed);

private:
    std::uint32_t firstPauseMs_;
    std::uint32_t longestPauseMs_;
    std::uint32_t pauseMs_ = 0;     // 0: no pause
    std::uint32_t pauseStart_ = 0;  // tick at which the last miss ended
};

}  // namespace progress
