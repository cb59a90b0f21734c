// The progress rules: the callback's gate (which reports are offered to a
// listener that missed a bound, over a timeline of reports and their
// outcomes), which answers cancel, the length a kind-0 report carries and
// the bytes of one report on the pipe.
#include "download/progress_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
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

TEST(AnswerCancels, OnlyMinusOneToAPieceTheStartOrARetry) {
    struct Case {
        int kind;
        int answer;
        bool cancels;
    } cases[] = {
        {kProgressChunk, -1, true},    {kProgressStart, -1, true},     {kProgressRetry, -1, true},
        {kProgressLength, -1, false},  {kProgressReceived, -1, false}, {kProgressDone, -1, false},
        {kProgressText, -1, false},    {kProgressChunk, 0, false},     {kProgressChunk, 1, false},
        {kProgressChunk, -2, false},   {kProgressStart, INT_MIN, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cancels, progress::AnswerCancels(c.kind, c.answer)) << c.kind << " " << c.answer;
    }
}

TEST(LengthValue, ClampedToAnInt) {
    struct Case {
        std::uint64_t announced;
        int value;
    } cases[] = {
        {0, 0}, {5, 5}, {INT_MAX, INT_MAX}, {std::uint64_t{INT_MAX} + 1, INT_MAX},
        {0xFFFFFFFFull, INT_MAX}, {UINT64_MAX, INT_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, progress::LengthValue(c.announced)) << c.announced;
}

// The bytes of one report as the listener reads them.
std::vector<std::uint8_t> Message(std::int32_t kind, std::int32_t value, const wchar_t* text) {
    std::vector<std::uint8_t> out(progress::kMessageBytes, 0xAA);
    progress::LayOutMessage(out.data(), kind, value, text);
    return out;
}

TEST(LayOutMessage, WireBytes) {
    EXPECT_EQ(65544u, progress::kMessageBytes);
    struct Case {
        const char* name;
        std::int32_t kind;
        std::int32_t value;
        std::wstring text;
        bool nullText;
        std::vector<std::uint8_t> head;  // the first bytes; the rest must be zero
    } cases[] = {
        {"length", 0, 0x01020304, L"", true, {0, 0, 0, 0, 4, 3, 2, 1}},
        {"negative value", 6, -1, L"", true, {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"text", 3, 0, L"Ab", false, {3, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'b', 0}},
        {"a unit past Latin-1", 3, 7, std::wstring(1, wchar_t(0x20AC)), false, {3, 0, 0, 0, 7, 0, 0, 0, 0xAC, 0x20}},
        {"empty text", 3, 0, L"", false, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = Message(c.kind, c.value, c.nullText ? nullptr : c.text.c_str());
        std::vector<std::uint8_t> expected(progress::kMessageBytes, 0);
        std::copy(c.head.begin(), c.head.end(), expected.begin());
        EXPECT_TRUE(bytes == expected);
    }
}

TEST(LayOutMessage, TextCutAfterItsUnitsAndTheRestZero) {
    // One unit more than the room: the last fits exactly, the extra is cut.
    std::wstring longText(progress::kMessageTextUnits + 1, L'x');
    std::vector<std::uint8_t> bytes = Message(3, 0, longText.c_str());
    EXPECT_EQ('x', bytes[8]);
    EXPECT_EQ('x', bytes[progress::kMessageBytes - 2]);
    EXPECT_EQ(0, bytes[progress::kMessageBytes - 1]);
    // A short text leaves zeros behind it, whatever the buffer held.
    bytes = Message(3, 0, L"a");
    for (std::size_t i = 10; i < progress::kMessageBytes; ++i) ASSERT_EQ(0, bytes[i]) << i;
}

}  // namespace
