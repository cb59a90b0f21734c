// The gate of the progress callback; see progress_rules.h.
#include "download/progress_rules.h"

#include <climits>
#include <cstring>

namespace progress {
namespace {

// Byte i holds bits 8i to 8i+7, lowest first; -1 goes out as FF FF FF FF through the unsigned
// cast.
void PutLittleEndian32(std::uint8_t* out, std::int32_t number) {
    auto bits = static_cast<std::uint32_t>(number);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

void LayOutMessage(std::uint8_t* out, std::int32_t kind, std::int32_t value, const wchar_t* text) {
    // Zeroing the whole message first leaves every unit after the text's end, and the whole text
    // area for a null text, zero.
    std::memset(out, 0, kMessageBytes);
    PutLittleEndian32(out, kind);
    PutLittleEndian32(out + 4, value);
    if (!text) return;
    std::uint8_t* units = out + 8;
    // A text of 32768 units or more is cut there with no zero unit after it; each unit keeps only
    // its low 16 bits.
    for (std::size_t i = 0; i < kMessageTextUnits && text[i]; ++i) {
        auto unit = static_cast<std::uint32_t>(text[i]);
        units[2 * i] = static_cast<std::uint8_t>(unit);
        units[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
}

bool AnswerCancels(int kind, int answer) {
    if (answer != -1) return false;
    return kind == kProgressChunk || kind == kProgressStart || kind == kProgressRetry;
}

int LengthValue(std::uint64_t announced) {
    // Example: a length of 3000000000 is above INT_MAX (2147483647) and goes out as 2147483647.
    return announced > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(announced);
}

// A longest pause below the first is raised to the first, so Record never sets a pause shorter
// than the first.
ReportGate::ReportGate(const limits::TimeLimits& limits)
    : firstPauseMs_(limits.reportFirstPauseMs),
      longestPauseMs_(limits.reportLongestPauseMs < limits.reportFirstPauseMs ? limits.reportFirstPauseMs
                                                                             : limits.reportLongestPauseMs) {}

// Example: a pause of 500 begun at tick 0xFFFFFF00; at tick 0x100 the difference is 0x200 = 512,
// so the report is offered again.
bool ReportGate::Offer(std::uint32_t now) const {
    // Unsigned difference: right across the tick's wrap.
    return pauseMs_ == 0 || now - pauseStart_ >= pauseMs_;
}

void ReportGate::Record(std::uint32_t now, bool missed) {
    if (!missed) {
        // One report that did not miss ends the pause outright; the next miss starts over from the
        // first pause.
        pauseMs_ = 0;
        return;
    }
    if (pauseMs_ == 0) {
        pauseMs_ = firstPauseMs_;
    } else {
        // Comparing with half the longest pause before doubling keeps pauseMs_ * 2 from wrapping;
        // first 1000, longest 5000 give 1000, 2000, 4000, then 5000 since 4000 > 2500.
        pauseMs_ = pauseMs_ > longestPauseMs_ / 2 ? longestPauseMs_ : pauseMs_ * 2;
    }
    // The pause counts from the tick at which the missed report ended, not when it was offered.
    pauseStart_ = now;
}

}  // namespace progress
