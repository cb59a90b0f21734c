// Narrow copies of wide texts; see narrow_text.h.
#include "download/narrow_text.h"

#include <cwchar>

// calloc zero-fills, so a copy stopped at a unit of 256 or above is still ended by a zero byte
// there; L"ab" then U+0100 then "c" gives "ab".
NarrowBuffer WideToNarrow(const wchar_t* text) {
    if (!text) return nullptr;
    size_t length = std::wcslen(text);
    NarrowBuffer out(static_cast<char*>(std::calloc(length + 1, 1)));
    if (!out) return nullptr;
    for (size_t i = 0; i < length && text[i] < 256; ++i) out[i] = static_cast<char>(text[i]);
    return out;
}
