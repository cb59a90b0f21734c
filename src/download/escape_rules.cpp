// Control characters escaped for display; see escape_rules.h.
#include "download/escape_rules.h"

#include "download/text_rules.h"

#include <cstdint>

std::wstring EscapeControlCharacters(std::wstring_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::wstring out;
    // Each escaped unit takes four units, so this is only the size when nothing is escaped.
    out.reserve(text.size());
    for (wchar_t c : text) {
        auto unit = static_cast<std::uint32_t>(c);
        // Control units never exceed 0x9F, so two hex digits always hold them and `unit >> 4`
        // stays within the table; for example, 0x1B gives digits 1 and 11, written as "\x1B".
        if (text::IsControlCharacter(unit)) {
            out += L"\\x";
            out += static_cast<wchar_t>(kHexDigits[unit >> 4]);
            out += static_cast<wchar_t>(kHexDigits[unit & 15]);
        } else {
            out += c;
        }
    }
    return out;
}
