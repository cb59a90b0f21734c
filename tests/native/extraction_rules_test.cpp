// How a file the cabinet library asks for is opened, as a table of its open
// flags (the extraction's caps are in bounds_rules_test.cpp).
#include "update/extraction_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(OpenModeFor, LibraryFlags) {
    struct Case {
        int flags;
        bool read, write, create;
    } cases[] = {
        {0x0000, true, false, false},   // read only, existing file
        {0x0001, false, true, false},   // write only
        {0x0002, true, true, false},    // read-write
        {0x0003, true, true, false},    // read-write wins over write only
        {0x0100, true, false, true},    // create
        {0x0101, false, true, true},
        {0x0102, true, true, true},
        {0x8000, true, false, false},   // binary: ignored
        {0x8302, true, true, true},     // binary, truncate: ignored
        {0x0400, true, false, false},   // exclusive without create: ignored
        {0x0200, true, false, false},   // truncate alone creates nothing
        {-1, true, true, true},         // every bit
    };
    for (const Case& c : cases) {
        extraction::OpenMode mode = extraction::OpenModeFor(c.flags);
        EXPECT_EQ(c.read, mode.read) << std::hex << c.flags;
        EXPECT_EQ(c.write, mode.write) << std::hex << c.flags;
        EXPECT_EQ(c.create, mode.create) << std::hex << c.flags;
    }
}

}  // namespace
