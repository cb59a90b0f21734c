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
#include "download/vocabulary.h"

#include <cstddef>
#include <cstdint>

namespace progress {

// One report on the listener's pipe: kind and value as 32-bit
// little-endian integers, then the text as 16-bit little-endian units,
// cut after kMessageTextUnits units and zero-filled to the end.
constexpr std::size_t kMessageTextUnits = 32768;
constexpr std::size_t kMessageBytes = 4 + 4 + 2 * kMessageTextUnits;

// Writes the kMessageBytes of one report to out. text may be null (no
// text); it ends at its first zero unit. Each unit goes out as its low 16
// bits: the program's wide text is already UTF-16.
void LayOutMessage(std::uint8_t* out, std::int32_t kind, std::int32_t value, const wchar_t* text);

// Whether an answer to a report of this kind cancels the download: -1 to a
// piece of the body or an idle second (kind 6), to the start (9) or to a
// further attempt (10). The answers to the length, the running total, the
// end of an attempt and a text cancel nothing by themselves (the driver
// reads a text's answer where it may cancel).
bool AnswerCancels(int kind, int answer);

// The value a kind-0 report carries for an announced body length: the
// length, or the largest int for one past it.
int LengthValue(std::uint64_t announced);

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
