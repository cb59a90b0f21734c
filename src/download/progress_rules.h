// When the progress callback offers a report to the listener: after a report
// that waited out a bound (no answer in time, or every pipe instance busy),
// the listener is left alone for a pause, then offered reports again. The
// pause doubles while offered reports keep missing, up to a longest pause,
// and ends for good with the first report that does not miss. A slow
// listener thus keeps its reports and its ability to cancel, and whoever
// squats on the pipe's name costs the download at most one bound per pause.
// Pure; the caller supplies a millisecond tick that may wrap.
#pragma once

#include <cstdint>

namespace progress {

constexpr std::uint32_t kFirstPauseMs = 30000;
constexpr std::uint32_t kLongestPauseMs = 480000;

class ReportGate {
public:
    ReportGate() = default;
    // Other pause lengths, for tests; longestPauseMs is at least firstPauseMs.
    ReportGate(std::uint32_t firstPauseMs, std::uint32_t longestPauseMs);

    // Whether a report made at tick `now` is offered to the listener.
    bool Offer(std::uint32_t now) const;
    // The outcome of an offered report that ended at tick `now`: missed
    // when it waited out a bound.
    void Record(std::uint32_t now, bool missed);

private:
    std::uint32_t firstPauseMs_ = kFirstPauseMs;
    std::uint32_t longestPauseMs_ = kLongestPauseMs;
    std::uint32_t pauseMs_ = 0;     // 0: no pause
    std::uint32_t pauseStart_ = 0;  // tick at which the last miss ended
};

}  // namespace progress
