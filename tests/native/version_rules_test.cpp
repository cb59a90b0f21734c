// The version rules: packing keeps only the low byte of major and minor, the
// installed updater's gate orders packed values, and a new updater is taken
// only with the exact words 10, 2 and 2218.
#include "update/version_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Words { std::uint16_t major, minor, build, revision; };

std::uint32_t Ms(Words w) { return std::uint32_t{w.major} << 16 | w.minor; }
std::uint32_t Ls(Words w) { return std::uint32_t{w.build} << 16 | w.revision; }

TEST(VersionRules, Table) {
    struct Case { Words words; std::uint32_t packed; bool repairable, accepted; } cases[] = {
        {{10, 2, 2218, 0}, 0x0A0208AA, true, true},
        {{10, 2, 2218, 7}, 0x0A0208AA, true, true},
        {{10, 2, 2218, 0xFFFF}, 0x0A0208AA, true, true},
        {{266, 2, 2218, 0}, 0x0A0208AA, true, false},   // packs like 10.2.2218
        {{10, 258, 2218, 0}, 0x0A0208AA, true, false},
        {{522, 258, 2218, 0}, 0x0A0208AA, true, false},
        {{10, 2, 2219, 0}, 0x0A0208AB, false, false},
        {{10, 2, 2217, 0}, 0x0A0208A9, true, false},
        {{10, 3, 0, 0}, 0x0A030000, false, false},
        {{10, 1, 2300, 0}, 0x0A0108FC, true, false},
        {{11, 2, 2218, 0}, 0x0B0208AA, false, false},
        {{1, 2, 3, 4}, 0x01020003, true, false},
        {{255, 255, 65535, 65535}, 0xFFFFFFFF, false, false},
        {{0, 0, 0, 0}, 0, false, false},                  // no version at all
        {{0x010A, 0x0102, 2218, 0}, 0x0A0208AA, true, false},
        {{200, 0, 0, 0}, 0xC8000000, false, false},       // above 0x7FFFFFFF: compared unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.words.major << '.' << c.words.minor << '.' << c.words.build << '.'
                                        << c.words.revision);
        std::uint32_t packed = version::PackVersion(Ms(c.words), Ls(c.words));
        EXPECT_EQ(c.packed, packed);
        EXPECT_EQ(c.repairable, version::IsRepairable(packed));
        EXPECT_EQ(c.accepted, version::IsAcceptedNewVersion(Ms(c.words), Ls(c.words)));
    }
}

TEST(VersionRules, SupportedWindows) {
    struct Case { std::uint32_t major, minor; std::uint16_t sp; bool ok; } cases[] = {
        {4, 0, 6, false},   // NT 4.0
        {5, 0, 4, false},   // 2000
        {5, 1, 0, false},   // XP
        {5, 1, 1, false},
        {5, 1, 2, true},    // XP SP2, the oldest supported
        {5, 1, 3, true},
        {5, 2, 0, true},    // Server 2003, XP x64
        {6, 0, 0, true},
        {6, 1, 1, true},
        {10, 0, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ok, version::IsSupportedWindows(c.major, c.minor, c.sp))
            << c.major << "." << c.minor << " SP" << c.sp;
    }
}

}  // namespace
