// Text shown on a diagnostic line stays one line, and shows what it holds.
#include "download/escape_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeControlCharacters, LogTextStaysOneLine) {
    struct Case {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"http://update.quarn.com/files/emupdate/20150209.cab",
         L"http://update.quarn.com/files/emupdate/20150209.cab"},
        {L"http://h/a\rERROR:forged\nPULLAR: x", L"http://h/a\\x0DERROR:forged\\x0APULLAR: x"},
        // C0, DEL and C1 escaped; NBSP and above shown as they are.
        {std::wstring(L"\t\x1F\x7F\x85\x9F\xA0\x100", 7), L"\\x09\\x1F\\x7F\\x85\\x9F\xA0\x100"},
        {std::wstring(L"a\0b", 3), L"a\\x00b"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, EscapeControlCharacters(c.text));
}

}  // namespace
