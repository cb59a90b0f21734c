// The driver's byte-to-character widening of redirect addresses; its
// decisions are tabled natively in tests/native/driver_rules_test.cpp.
#include "download/driver.h"

#include <gtest/gtest.h>

#include <string>

TEST(NarrowToWide, EveryByteKeepsItsValue) {
    const char text[] = "a\xE9\xFF/";
    WideBuffer wide = NarrowToWide(text);
    ASSERT_TRUE(wide);
    EXPECT_EQ(std::wstring(L"a\u00E9\u00FF/"), std::wstring(wide.get()));
}
