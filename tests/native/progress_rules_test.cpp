// The progress callback's gate: which reports are offered to a listener
// that missed a bound, over a timeline of reports and their outcomes.
#include "download/progress_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using progress::ReportGate;

// One report: made at `at`; when offered, it ends at `at + took` as
// `missed` says.
struct Report {
    std::uint32_t at;
    std::uint32_t took;
    bool missed;
    bool offered;  // expected
};

void Play(ReportGate gate, const char* name, const std::vector<Report>& reports) {
    SCOPED_TRACE(name);
    for (const Report& r : reports) {
        bool offered = gate.Offer(r.at);
        EXPECT_EQ(r.offered, offered) << "report at " << r.at;
        if (offered) gate.Record(r.at + r.took, r.missed);
    }
}

constexpr std::uint32_t kFirst = limits::TimeLimits{}.reportFirstPauseMs;
constexpr std::uint32_t kLongest = limits::TimeLimits{}.reportLongestPauseMs;
constexpr std::uint32_t kBound = 10000;

TEST(ReportGate, TimelinesOfAListenerThatMissesBounds) {
    Play(ReportGate(), "a listener that always answers gets every report",
         {{0, 5, false, true}, {1, 5, false, true}, {2, 5, false, true}});
    // The pause runs from the end of the report that missed.
    Play(ReportGate(), "one miss: left alone for the first pause, then offered again for good",
         {{0, kBound, true, true},
          {kBound + 1, 0, false, false},
          {kBound + kFirst - 1, 0, false, false},
          {kBound + kFirst, 5, false, true},
          {kBound + kFirst + 10, 5, false, true},
          // A miss after an answer pauses for the first pause again.
          {kBound + kFirst + 20, kBound, true, true},
          {2 * kBound + kFirst + 21, 5, false, false},
          {2 * kBound + 2 * kFirst + 20, 5, false, true}});
    Play(ReportGate(), "misses in a row double the pause",
         {{0, kBound, true, true},
          {kBound + kFirst, kBound, true, true},
          {2 * kBound + 3 * kFirst - 1, 0, false, false},
          {2 * kBound + 3 * kFirst, 0, false, true}});
}

TEST(ReportGate, ASquatterIsOfferedAReportAtLeastEveryLongestPause) {
    ReportGate gate;
    std::uint32_t now = 0;
    std::uint32_t pause = 0;
    std::uint32_t offers = 0;
    // An hour of a report every second, each offered one missing its bound.
    for (std::uint32_t second = 0; second < 3600; ++second, now += 1000) {
        if (!gate.Offer(now)) continue;
        ++offers;
        gate.Record(now + kBound, true);
        now += kBound;
        pause = pause == 0 ? kFirst : (pause * 2 > kLongest ? kLongest : pause * 2);
        // Not before the pause, and no later than the pause plus a second.
        EXPECT_FALSE(gate.Offer(now + pause - 1));
        EXPECT_TRUE(gate.Offer(now + pause));
    }
    EXPECT_EQ(kLongest, pause) << "the pause stops growing at the longest";
    std::printf("a squatter missing every bound is offered %u reports in an hour\n", offers);
}

TEST(ReportGate, ThePauseSpansTheTicksWrap) {
    const std::uint32_t nearWrap = 0xFFFFFFFFu - 1000;
    Play(ReportGate(), "miss just before the tick wraps",
         {{nearWrap, 500, true, true},
          {nearWrap + 2000, 0, false, false},  // wrapped: small tick, pause not over
          {nearWrap + 500 + kFirst, 0, false, true}});
}

TEST(ReportGate, ShortPausesForTests) {
    limits::TimeLimits shortened;
    shortened.reportFirstPauseMs = 100;
    shortened.reportLongestPauseMs = 150;
    Play(ReportGate(shortened), "the longest pause caps the doubling",
         {{0, 10, true, true},
          {110, 10, true, true},
          {120 + 149, 0, false, false},
          {120 + 150, 10, true, true},
          {280 + 150, 0, false, true}});
}

}  // namespace
