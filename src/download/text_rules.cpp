// Text rules shared by every subsystem; see text_rules.h.
#include "download/text_rules.h"

#include <climits>
#include <cstddef>

namespace text {
namespace {

// Returns the index of the first unit that is neither space nor tab, or text.size() for an empty
// or all-blank text.
template <typename Char>
std::size_t SkipBlanks(std::basic_string_view<Char> text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return i;
}

template <typename Char>
std::uint32_t Wrapping(std::basic_string_view<Char> text) {
    std::uint32_t value = 0;
    // Unsigned arithmetic wraps modulo 2^32: "4294967297" reads 1, and "70000" keeps 4464 in its
    // low 16 bits.
    for (std::size_t i = SkipBlanks(text); i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    return value;
}

template <typename Char>
std::uint64_t Saturating(std::basic_string_view<Char> text) {
    std::uint64_t value = 0;
    for (std::size_t i = SkipBlanks(text); i < text.size() && IsDigit(text[i]); ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // The test runs before multiplying: value > (UINT64_MAX - digit) / 10 means value * 10 +
        // digit would pass UINT64_MAX, so the value sticks there, and UINT64_MAX passes the test
        // for every further digit.
        value = (value > (UINT64_MAX - digit) / 10u) ? UINT64_MAX : value * 10u + digit;
    }
    return value;
}

template <typename Char>
bool EqualNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A-Z are folded, so letters outside ASCII match only when their units are equal.
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

template <typename Char>
std::basic_string_view<Char> NextElement(std::basic_string_view<Char> list, std::size_t& position,
                                         std::basic_string_view<Char> separators, bool quotedStrings) {
    auto isSeparator = [&](Char c) { return separators.find(c) != std::basic_string_view<Char>::npos; };
    std::size_t start = position;
    while (start < list.size() && (IsBlank(list[start]) || isSeparator(list[start]))) ++start;
    std::size_t end = start;
    // Blanks inside and behind the element are kept: "a b ,c" yields "a b " first.
    while (end < list.size() && !isSeparator(list[end])) {
        if (quotedStrings && list[end] == '"') {
            // To after the closing quote, or to the end when there is none.
            for (++end; end < list.size() && list[end] != '"'; ++end) {
                // A backslash skips the unit after it, so an escaped quote does not close the
                // string; a backslash as the last unit moves end past list.size(), which the line
                // below clamps back.
                if (list[end] == '\\') ++end;
            }
            end = end < list.size() ? end + 1 : list.size();
        } else {
            ++end;
        }
    }
    // position stops on the separator that ended the element, which the next call skips; at the
    // end of the list start equals list.size() and the empty view signals the list is done.
    position = end;
    return list.substr(start, end - start);
}

}  // namespace

std::string_view NextListElement(std::string_view list, std::size_t& position, std::string_view separators,
                                 bool quotedStrings) {
    return NextElement(list, position, separators, quotedStrings);
}
std::wstring_view NextListElement(std::wstring_view list, std::size_t& position, std::wstring_view separators,
                                  bool quotedStrings) {
    return NextElement(list, position, separators, quotedStrings);
}

std::uint32_t ParseDecimalWrapping(std::string_view text) { return Wrapping(text); }
std::uint32_t ParseDecimalWrapping(std::wstring_view text) { return Wrapping(text); }
std::uint64_t ParseDecimalSaturating(std::string_view text) { return Saturating(text); }
std::uint64_t ParseDecimalSaturating(std::wstring_view text) { return Saturating(text); }

int ParseSignedDecimalClamped(std::string_view text) {
    std::size_t i = SkipBlanks(text);
    bool negative = false;
    // '+' and '-' both advance i past the sign; only '-' sets negative.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Saturating the magnitude keeps a long number like "-99999999999999999999" from wrapping; it
    // clamps to INT_MIN below.
    std::uint64_t magnitude = Saturating(text.substr(i, text.size() - i));
    // A blank after the sign is not part of a number.
    if (i < text.size() && (text[i] == ' ' || text[i] == '\t')) magnitude = 0;
    if (negative) {
        // "-2147483648" gives magnitude 2147483648, above INT_MAX, so INT_MIN is returned
        // directly, exactly that value, with no int negation that could overflow.
        return magnitude > static_cast<std::uint64_t>(INT_MAX) ? INT_MIN : -static_cast<int>(magnitude);
    }
    return magnitude > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
}

std::wstring DecimalText(std::int64_t value) {
    // Digits of the magnitude, taken as unsigned so that INT64_MIN has one.
    std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The largest magnitude, 9223372036854775808 for INT64_MIN, has 19 digits; with '-' that is 20
    // units, within the 21.
    wchar_t digits[21];
    std::size_t at = sizeof digits / sizeof digits[0];
    // Digits are written from the back, and the do-while writes at least one: 0 gives "0"; -42
    // writes '2', '4', then '-', giving "-42".
    do {
        digits[--at] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--at] = L'-';
    // The text runs from the last unit written to the buffer's end.
    return std::wstring(digits + at, sizeof digits / sizeof digits[0] - at);
}

std::string AsciiLowerCopy(std::string_view text) {
    // Bytes other than A-Z, UTF-8 bytes among them, are copied unchanged.
    std::string copy(text);
    for (char& c : copy) c = AsciiLower(c);
    return copy;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }
bool AsciiEqualNoCase(std::wstring_view a, std::wstring_view b) { return EqualNoCase(a, b); }
bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) { return EqualNoCase(a, b); }
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix never matches.
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}
bool AsciiStartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::wstring BytesToWide(std::string_view bytes) {
    // Byte i becomes unit i, read as unsigned char so byte 0xE9 becomes U+00E9 rather than a
    // negative value.
    std::wstring wide(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    }
    return wide;
}

std::string WideToBytes(std::wstring_view wide) {
    std::string bytes;
    // Reserved for the longest result; the copy may end earlier.
    bytes.reserve(wide.size());
    for (wchar_t unit : wide) {
        // The copy stops rather than skipping: a wide text whose third unit is 0x263A yields only
        // its first two bytes.
        if (static_cast<std::uint32_t>(unit) >= 256u) break;
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
    }
    return bytes;
}

}  // namespace text
