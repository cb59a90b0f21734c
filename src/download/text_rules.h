// Text rules shared by every subsystem: the decimal parsers (each name says
// what it does past its range), ASCII case folding and comparison, the walk
// along a separated list, and the byte-per-unit conversions between narrow
// and wide text. Pure functions on
// text, no platform header; built into the program and natively for tests
// and fuzzing. Only std::bad_alloc is ever raised (by the copying ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Blanks (space, tab) are skipped before the digits in every parser; the
// digits end at the first other character, and no digits at all reads 0.

// Kept modulo 2^32, so the low bits (a port's 16) are always those written.
std::uint32_t ParseDecimalWrapping(std::string_view text);
std::uint32_t ParseDecimalWrapping(std::wstring_view text);
// Stops growing at UINT64_MAX: a value past any limit stays past it.
std::uint64_t ParseDecimalSaturating(std::string_view text);
std::uint64_t ParseDecimalSaturating(std::wstring_view text);
// An optional sign, then digits; clamped to the range of int.
int ParseSignedDecimalClamped(std::string_view text);

// The decimal text of a number, '-' before a negative one; the same text
// on every platform, whatever its wide formatting does.
std::wstring DecimalText(std::int64_t value);

// ASCII letters folded to lower case, for narrow, wide and UTF-16 text alike;
// every other unit stays.
template <typename Char>
constexpr Char AsciiLower(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}
std::string AsciiLowerCopy(std::string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
bool AsciiEqualNoCase(std::wstring_view a, std::wstring_view b);
bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b);
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix);
bool AsciiStartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
// Exact, case kept.
constexpr bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
constexpr bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A blank between the parts of a header line or before a number: space or
// tab. A digit: '0' to '9'. For narrow and wide text alike.
template <typename Char>
constexpr bool IsBlank(Char c) {
    return c == ' ' || c == '\t';
}
template <typename Char>
constexpr bool IsDigit(Char c) {
    return c >= '0' && c <= '9';
}

// One element of a list whose elements stand between separators (a bypass
// list, the comma list of a header value). From position, blanks (space,
// tab) and separators are skipped; the element then runs up to the next
// separator or the end, blanks inside and behind it kept. With quotedStrings,
// a quoted string ('"' to '"', a backslash taking the next unit as it is,
// or to the end when unclosed) is taken whole, separators in it included.
// position moves past the element. An empty element means the list is done.
std::string_view NextListElement(std::string_view list, std::size_t& position, std::string_view separators,
                                 bool quotedStrings);
std::wstring_view NextListElement(std::wstring_view list, std::size_t& position,
                                  std::wstring_view separators, bool quotedStrings);

// Two meanings of "control character", one predicate each.
// A byte that breaks a line on the wire: C0 (below 0x20) and DEL. An address
// or header value holding one is refused or stripped. Bytes 0x80-0x9F are not
// among them: they occur inside the UTF-8 sequences of an address, which the
// program carries on unchanged.
constexpr bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
// A character a display may act on instead of showing it: C0, DEL and the
// C1 range U+0080-U+009F (U+0085 ends a line for some readers). Text shown
// in the log or to the listener has these escaped, which costs a legitimate
// text nothing.
constexpr bool IsControlCharacter(std::uint32_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Each byte becomes the unit of the same value (the program's narrow texts
// are ASCII or Latin-1 on the wire).
std::wstring BytesToWide(std::string_view bytes);
// Each unit below 256 becomes the byte of the same value; the copy stops at
// the first unit of 256 or above.
std::string WideToBytes(std::wstring_view text);

}  // namespace text
