// The one table of stored cabinet names: which may become a file below the
// destination folder. The scenario tier runs a representative part of it
// through the real cabinet library (tests/scenario/test_cabinet.py).
#include "update/cabinet_name_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Printable(std::u16string_view name) {
    std::string out;
    for (char16_t c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

TEST(CabinetNameRules, Table) {
    struct Case { std::u16string_view name; bool safe; } cases[] = {
        {u"QuarnEmUpdate.exe", true},
        {u"2218.sum", true},
        {u"sub\\inner.txt", false},     // a folder part: no folder is ever made
        {u"sub/inner.txt", false},
        {u"a\\b\\c.d.e", false},
        {u"..foo", true},             // dots that are part of a name
        {u"foo..", true},
        {u"a b.txt", true},
        {u"na\u00EFve.txt", true},
        {u"\u65E5\u672C.txt", true},
        {u"COM10", true},
        {u"COM\u00B9x", true},
        {u"COM\u2074", true},         // superscript four is no device digit
        {u"console.txt", true},
        {u"nul_file", true},
        {u"xCON", true},
        {u".\\QuarnEmUpdate.exe", true},  // what "gcab -c ./file" stores
        {u"./x", true},
        {u".\\.\\x", true},
        {u"a\\.\\b", false},
        {u"", false},
        {u".", false},                // the folder itself, no file
        {u"a\\.", false},
        {u"..", false},
        {u"..\\x", false},
        {u"../x", false},
        {u"a\\..\\..\\x", false},
        {u"a/../x", false},           // even when it would stay inside
        {u"a\\..", false},
        {u"...\\x", false},           // dots and blanks only: Windows trims them
        {u".. \\x", false},
        {u". \\x", false},
        {u"a\\ . \\x", false},
        {u" ", false},
        {u"a\\\\b", false},           // empty component
        {u"a\\", false},
        {u"\\x", false},
        {u"/x", false},
        {u"\\\\server\\share\\x", false},
        {u"//server/share/x", false},
        {u"\\\\?\\C:\\x", false},
        {u"\\\\.\\PhysicalDrive0", false},
        {u"C:\\x", false},
        {u"C:x", false},
        {u"x:y", false},              // alternate data stream
        {u"sub\\x:y", false},
        {u"x\u0001y", false},
        {u"x\ty", false},
        {u"x*", false},
        {u"x?", false},
        {u"a<b", false},
        {u"a>b", false},
        {u"a|b", false},
        {u"a\"b", false},
        {u"NUL", false},
        {u"con.txt", false},
        {u"sub\\COM1", false},
        {u"COM0", false},
        {u"lpt9.log", false},
        {u"aux .txt", false},
        {u" prn", false},
        {u"CONOUT$", false},
        {u"conin$.x", false},
        {u"COM\u00B9", false},        // superscript digits are device digits too
        {u"com\u00B2.txt", false},
        {u"LPT\u00B3", false},
        {u"sub\\lpt\u00B2 .log", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.safe, cabinet_name::IsSafeCabinetName(c.name)) << '"' << Printable(c.name) << '"';
    }
}

// Names that would land on a file the run holds in its work folder, in the
// forms Windows takes for the same name.
TEST(CabinetNameRules, RunOwnNames) {
    struct Case { std::u16string_view name; bool own; } cases[] = {
        {u"20150209.cab", true},
        {u"20150209.CAB", true},
        {u"20150209.cab.", true},     // trailing dots and blanks are trimmed
        {u"20150209.cab .. ", true},
        {u".\\20150209.cab", true},
        {u"./QuarnEmUpdate.old", true},
        {u"quarnemupdate.OLD", true},
        {u"20150209.cab.dld", true},
        {u"QuarnEmUpdate.exe", false},  // what the cabinet is for
        {u"2218.sum", false},
        {u"20150209.cab~", false},
        {u"20150209.cabx", false},
        {u" 20150209.cab", false},     // leading blanks are part of the name
        {u"QuarnEmUpdate.old.txt", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.own, cabinet_name::IsRunOwnName(c.name)) << '"' << Printable(c.name) << '"';
    }
}

// Where the full path of an accepted name may lie: the system has resolved
// it, and it must still name an entry directly in the destination.
TEST(CabinetNameRules, LandsDirectlyInTheDestination) {
    const std::wstring_view destination = L"Q:\\Quarn\\{W}";
    struct Case { std::wstring_view full; bool inside; } cases[] = {
        {L"Q:\\Quarn\\{W}\\QuarnEmUpdate.exe", true},
        {L"Q:\\Quarn\\{W}\\a", true},
        {L"Q:\\Quarn\\{W}\\", false},                // the folder itself
        {L"Q:\\Quarn\\{W}", false},
        {L"Q:\\Quarn\\{W}\\sub\\a", false},         // one level deeper
        {L"Q:\\Quarn\\{W}x\\a", false},              // a folder that only starts alike
        {L"Q:\\Quarn\\{w}\\a", false},               // compared exactly, as the system formed both
        {L"Q:\\Quarn\\a", false},                      // climbed out
        {L"Q:\\Quarn\\{W}/a", false},
        {L"C:\\a", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        std::string shown(c.full.begin(), c.full.end());
        EXPECT_EQ(c.inside, cabinet_name::LandsDirectlyIn(c.full, destination)) << shown;
    }
    // A drive's root as the destination.
    EXPECT_TRUE(cabinet_name::LandsDirectlyIn(L"Q:\\a", L"Q:"));
    EXPECT_FALSE(cabinet_name::LandsDirectlyIn(L"Q:\\a\\b", L"Q:"));
}

// The name a file is written under until it is complete differs from its
// final name in the last unit alone.
TEST(CabinetNameRules, PartNameDiffersOnlyInItsLastUnit) {
    for (wchar_t last : {L'e', L'~', L'_', L'.', L'1'}) {
        wchar_t part = cabinet_name::PartNameLastUnit(last);
        EXPECT_NE(last, part);
        EXPECT_TRUE(part == L'~' || part == L'_');
    }
}

}  // namespace
