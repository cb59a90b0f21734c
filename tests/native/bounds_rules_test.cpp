// Tables for what a peer may make a download attempt, or the extraction of
// what it sent, spend: the body cap and the slow-retrieval floor, the
// extraction's file and byte caps.
#include "download/bounds_rules.h"
#include "download/limits_rules.h"
#include "update/extraction_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kCap = bounds::kDownloadCapBytes;
constexpr std::uint64_t kMax = UINT64_MAX;

TEST(DownloadCap, ExactlyTheCapAndNotOneByteMore) {
    struct Row {
        std::uint64_t received, more;
        bool within;
    } rows[] = {
        {0, 0, true},
        {0, kCap, true},
        {0, kCap + 1, false},
        {kCap - 8192, 8192, true},
        {kCap - 8191, 8192, false},
        {kCap, 0, true},
        {kCap, 1, false},
        // Values near the top of the range must not wrap into a pass.
        {1, kMax, false},
        {kCap + 1, 0, false},
        {kMax, 1, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.within, bounds::BodyWithinCap(r.received, r.more)) << r.received << " + " << r.more;
    }
    EXPECT_TRUE(bounds::AnnouncedWithinCap(kCap));
    EXPECT_FALSE(bounds::AnnouncedWithinCap(kCap + 1));
    EXPECT_FALSE(bounds::AnnouncedWithinCap(kMax));
    // Far above a cabinet of a few MiB, well below 1 GiB.
    static_assert(kCap >= 32ull << 20 && kCap <= 256ull << 20, "cap out of its range");
}

// Each step: time in ms, bytes received just before, and whether the floor
// still holds at that time.
struct Step {
    std::uint32_t nowMs;
    std::uint64_t bytes;
    bool holds;
};

void Play(const char* name, std::uint32_t startMs, std::uint32_t windowMs, std::uint64_t floor,
          std::initializer_list<Step> steps) {
    bounds::ProgressFloor pf(startMs, windowMs, floor);
    int i = 0;
    for (const Step& s : steps) {
        pf.Add(s.bytes);
        EXPECT_EQ(s.holds, pf.Holds(s.nowMs)) << name << ", step " << i;
        ++i;
    }
}

TEST(ProgressFloor, EndsAWindowBelowTheFloorOnly) {
    Play("nothing at all", 0, 1000, 100, {{999, 0, true}, {1000, 0, false}});
    Play("one byte short", 0, 1000, 100, {{500, 99, true}, {1000, 0, false}});
    Play("exactly the floor", 0, 1000, 100, {{500, 100, true}, {1000, 0, true}});
    // A window that made it starts the next one where it was judged: the
    // bytes of the first do not carry over.
    Play("second window empty", 0, 1000, 100,
         {{1000, 100, true}, {1999, 0, true}, {2000, 0, false}});
    // A burst late in each window keeps the average up and passes.
    Play("a burst per window", 0, 1000, 100,
         {{990, 100, true}, {1000, 0, true}, {1990, 100, true}, {2000, 0, true}});
    // A drip: one byte per 59 s against 16 KiB per five minutes.
    Play("drip", 0, limits::TimeLimits{}.slowWindowMs, bounds::kSlowFloorBytes,
         {{59000, 1, true}, {118000, 1, true}, {177000, 1, true}, {236000, 1, true},
          {295000, 1, true}, {354000, 1, false}});
    // The tick counter wraps in the middle of a window.
    Play("wrap", 0xFFFFFF00u, 1000, 100, {{0x000002E7u, 0, true}, {0x000002E8u, 0, false}});
    // Judged late (a read that blocked past the window's end) it still ends.
    Play("late", 0, 1000, 100, {{60000, 0, false}});
}

TEST(ProgressFloor, ASlowHonestLinePassesTheRealFloor) {
    // 56 kbit/s at half its nominal rate: 3.5 KB per second, judged once
    // per second for an hour.
    bounds::ProgressFloor pf(0, limits::TimeLimits{}.slowWindowMs);
    for (std::uint32_t second = 1; second <= 3600; ++second) {
        pf.Add(3500);
        ASSERT_TRUE(pf.Holds(second * 1000)) << second;
    }
}

TEST(ExtractionCaps, FilesAndBytes) {
    EXPECT_TRUE(extraction::MayOpenFile(0));
    EXPECT_TRUE(extraction::MayOpenFile(extraction::kMaxFiles - 1));
    EXPECT_FALSE(extraction::MayOpenFile(extraction::kMaxFiles));
    EXPECT_FALSE(extraction::MayOpenFile(UINT32_MAX));

    constexpr std::uint64_t kTotal = extraction::kMaxTotalBytes;
    struct Row {
        std::uint64_t written, more;
        bool may;
    } rows[] = {
        {0, kTotal, true},
        {0, kTotal + 1, false},
        {kTotal - 32768, 32768, true},
        {kTotal - 32767, 32768, false},
        {kTotal, 0, true},
        {kTotal, 1, false},
        {1, kMax, false},
        {kMax, 0, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.may, extraction::MayWrite(r.written, r.more)) << r.written << " + " << r.more;
    }
    static_assert(extraction::kMaxFiles < 10000, "file cap out of its range");
    static_assert(kTotal < (1ull << 30), "byte cap out of its range");
}

}  // namespace
