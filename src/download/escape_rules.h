// Text shown on a diagnostic line or to the progress listener, made safe to
// show: a text from the network (a URL, a redirect's target) must not break
// the line or forge another one. Pure; only std::bad_alloc is ever raised.
#pragma once

#include <string>
#include <string_view>

// Control characters (below 0x20, 0x7F to 0x9F; text::IsControlCharacter)
// become "\xHH" with two upper-case hexadecimal digits; everything else
// stays as it is.
std::wstring EscapeControlCharacters(std::wstring_view text);
