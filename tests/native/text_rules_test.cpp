// Tables for the shared text rules: the decimal parser family at and past
// the edges of their ranges, the decimal text, ASCII folding, the walk along
// a separated list, and the byte/unit conversions.
#include "download/text_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each row holds one text and what three parsers make of it: the unsigned value kept to 32 bits,
// the unsigned value held at UINT64_MAX once it overflows, and a signed value held within int. For
// example, "4294967496" is 2^32 + 200, so the wrapping parser gives 200 while the saturating one
// keeps the whole number.
TEST(TextRules, DecimalParsers) {
    struct Row {
        const char* text;
        std::uint32_t wrapping;
        std::uint64_t saturating;
        // Only this parser reads a sign: "-5" and "+5" give 0 to the unsigned ones, and "- 5"
        // gives 0 here because a blank may not follow the sign.
        int clamped;
    };
    // Spaces and tabs before the digits are skipped, but "\n5" gives 0 everywhere, so a newline is
    // not skipped. Parsing stops at the first non-digit, as in " \t42x".
    const Row rows[] = {
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {" \t42x", 42, 42, 42},
        {"007", 7, 7, 7},
        {"4294967295", 4294967295u, 4294967295u, INT_MAX},
        {"4294967296", 0, 4294967296u, INT_MAX},
        {"4294967496", 200, 4294967496u, INT_MAX},
        {"2147483647", 2147483647u, 2147483647u, INT_MAX},
        {"18446744073709551615", 4294967295u, UINT64_MAX, INT_MAX},
        {"99999999999999999999999", 4135583743u, UINT64_MAX, INT_MAX},
        {"-5", 0, 0, -5},
        {"+5", 0, 0, 5},
        {"- 5", 0, 0, 0},
        {"\n5", 0, 0, 0},
    };
    // BytesToWide keeps each byte's value, so the wide overloads must give exactly the narrow
    // results.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(text::ParseDecimalWrapping(std::string_view(row.text)), row.wrapping);
        EXPECT_EQ(text::ParseDecimalSaturating(std::string_view(row.text)), row.saturating);
        EXPECT_EQ(text::ParseSignedDecimalClamped(row.text), row.clamped);
        std::wstring wide = text::BytesToWide(row.text);
        EXPECT_EQ(text::ParseDecimalWrapping(std::wstring_view(wide)), row.wrapping);
        EXPECT_EQ(text::ParseDecimalSaturating(std::wstring_view(wide)), row.saturating);
    }
    // Values below INT_MIN are held at INT_MIN, and INT_MIN itself parses exactly.
    EXPECT_EQ(text::ParseSignedDecimalClamped("-99999999999"), INT_MIN);
    EXPECT_EQ(text::ParseSignedDecimalClamped("-2147483648"), INT_MIN);
}

// INT64_MIN is included because its magnitude does not fit in int64_t, so the text must not come
// from negating the value first.
TEST(TextRules, DecimalText) {
    struct Row {
        std::int64_t value;
        const wchar_t* text;
    } rows[] = {
        {0, L"0"},
        {7, L"7"},
        {-1, L"-1"},
        {8080, L"8080"},
        {INT_MIN, L"-2147483648"},
        {INT64_MAX, L"9223372036854775807"},
        {INT64_MIN, L"-9223372036854775808"},
    };
    for (const Row& row : rows) EXPECT_EQ(text::DecimalText(row.value), row.text) << row.value;
}

// Only A to Z fold; the byte 0xC4 passes through unchanged.
TEST(TextRules, AsciiCase) {
    EXPECT_EQ(text::AsciiLowerCopy("LoCaTiOn: X\xC4"), "location: x\xC4");
    EXPECT_TRUE(text::AsciiEqualNoCase(std::string_view("Basic"), std::string_view("bASIC")));
    EXPECT_FALSE(text::AsciiEqualNoCase(std::string_view("Basic"), std::string_view("Basics")));
    // Only ASCII letters fold: a Latin-1 capital is not its small letter.
    EXPECT_FALSE(text::AsciiEqualNoCase(std::string_view("\xC4"), std::string_view("\xE4")));
    EXPECT_TRUE(text::AsciiStartsWithNoCase(std::wstring_view(L"HTTP://x"), std::wstring_view(L"http://")));
    // A text shorter than the prefix never starts with it.
    EXPECT_FALSE(text::AsciiStartsWithNoCase(std::wstring_view(L"http:/"), std::wstring_view(L"http://")));
}

// Each row gives a list, its separator characters, whether double quotes protect separators, and
// the elements expected. Separators and blanks before an element are skipped, while blanks inside
// and after it are kept.
TEST(TextRules, ListElements) {
    struct Row {
        std::string list;
        const char* separators;
        bool quoted;
        std::vector<std::string> elements;
    } rows[] = {
        {"", ",", false, {}},
        {" ,\t, ", ",", false, {}},
        {"a,b", ",", false, {"a", "b"}},
        {" a b ,, c\t", ",", false, {"a b ", "c\t"}},  // blanks inside and behind kept
        {"a;b c\r\nd", "; \t\r\n", false, {"a", "b", "c", "d"}},
        {"x=\"a,b\", y", ",", true, {"x=\"a,b\"", "y"}},
        {"x=\"a,b\", y", ",", false, {"x=\"a", "b\"", "y"}},
        {"\"a\\\",b\",c", ",", true, {"\"a\\\",b\"", "c"}},  // an escaped quote
        {"q=\"open, to the end", ",", true, {"q=\"open, to the end"}},
        {"q=\"ends in \\", ",", true, {"q=\"ends in \\"}},
        {"\"\"\"\",a", ",", true, {"\"\"\"\"", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        std::vector<std::string> elements;
        std::vector<std::string> wideElements;
        std::size_t position = 0;
        // An empty view marks the end of the walk, and position is advanced past each element
        // returned.
        for (std::string_view e; !(e = text::NextListElement(row.list, position, row.separators, row.quoted)).empty();) {
            elements.emplace_back(e);
            // This bound stops the loop if the walk returns elements without advancing, because a
            // list can hold no more elements than it has characters.
            ASSERT_LE(elements.size(), row.list.size());
        }
        // After the final empty result, position has reached the end of the list.
        EXPECT_EQ(row.list.size(), position);
        EXPECT_EQ(row.elements, elements);
        std::wstring wide = text::BytesToWide(row.list);
        std::wstring separators = text::BytesToWide(row.separators);
        position = 0;
        // The same walk runs over the widened list and separators, and each element is narrowed
        // back to be compared.
        for (std::wstring_view e; !(e = text::NextListElement(wide, position, separators, row.quoted)).empty();) {
            wideElements.push_back(text::WideToBytes(e));
            ASSERT_LE(wideElements.size(), row.list.size());
        }
        EXPECT_EQ(row.elements, wideElements);
    }
}

// The byte predicate guards the wire (a UTF-8 sequence's 0x80-0x9F bytes
// pass), the character predicate guards what is shown (C1 escaped too).
TEST(TextRules, ControlPredicates) {
    struct Row {
        std::uint32_t value;
        bool byte;
        bool character;
    } rows[] = {
        {0x00, true, true},   {0x09, true, true},   {0x0A, true, true},  {0x0D, true, true},
        {0x1F, true, true},   {0x20, false, false}, {0x7E, false, false}, {0x7F, true, true},
        {0x80, false, true},  {0x85, false, true},  {0x9F, false, true}, {0xA0, false, false},
        {0xC3, false, false}, {0xFF, false, false},
    };
    // The byte predicate covers 0x00 to 0x1F and 0x7F. The character predicate also covers 0x80 to
    // 0x9F, so 0x85 differs between them.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(text::IsControlByte(static_cast<unsigned char>(row.value)), row.byte);
        EXPECT_EQ(text::IsControlCharacter(row.value), row.character);
    }
    EXPECT_FALSE(text::IsControlCharacter(0x2028));  // only the C0/C1 ranges and DEL
}

TEST(TextRules, ByteConversions) {
    // The explicit length of 4 keeps the embedded zero byte, and it becomes a zero unit.
    EXPECT_EQ(text::BytesToWide(std::string_view("a\xFF\0b", 4)), std::wstring(L"a\u00FF\0b", 4));
    // Every byte keeps its value: a redirect address widened by the driver.
    EXPECT_EQ(text::BytesToWide("a\xE9\xFF/"), std::wstring(L"a\u00E9\u00FF/"));
    // Units up to U+00FF come back as the same byte; U+0100 and above end the copy.
    EXPECT_EQ(text::WideToBytes(L"ab\u00E9c"), "ab\xE9" "c");
    // The copy stops at the first unit that has no byte.
    EXPECT_EQ(text::WideToBytes(L"ab\u0100cd"), "ab");
}

}  // namespace
