// The names of the update's files as the installation and the update server
// know them, whichever form the program takes them in.
#include "update/update_names_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(UpdateNames, AsTheInstallationAndServerKnowThem) {
    using namespace update_names;
    struct Case { std::string_view name, expected; } cases[] = {
        {kUpdater.view(), "QuarnEmUpdate.exe"},
        {kPreviousUpdater.view(), "QuarnEmUpdate.old"},
        {kChecksum.view(), "QuarnEmUpdate.exe.sum"},
        {kChecksumExtension.view(), ".sum"},
        {kCabinet.view(), "20150209.cab"},
        {kPartialExtension.view(), ".dld"},
        {kWorkFolder.view(), "{86EF97D6-551E-42dd-AE0B-971F82DBBE3F}"},
        {kUpdaterAside.view(), "QuarnEmUpdate.{86EF97D6-551E-42dd-AE0B-971F82DBBE3F}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.name);
        EXPECT_EQ(c.expected.size(), std::char_traits<char>::length(c.name.data()));  // ends in a zero
    }
    static_assert(Widen<char16_t>(kUpdaterAside).view() == u"QuarnEmUpdate.{86EF97D6-551E-42dd-AE0B-971F82DBBE3F}");
    static_assert(Widen<wchar_t>(kChecksum).view() == L"QuarnEmUpdate.exe.sum");
}

TEST(UpdateNames, ChecksumFileOfTheInstalledBuild) {
    // The build word of the packed version, whatever major and minor are.
    EXPECT_EQ(2218u, update_names::ChecksumBuild(0x0A0208AAu));
    EXPECT_EQ(0u, update_names::ChecksumBuild(0x0A020000u));
    EXPECT_EQ(65535u, update_names::ChecksumBuild(0xFFFFFFFFu));
}

}  // namespace
