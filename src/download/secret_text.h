// Secrets in memory: a text that held a password or a token derived from
// one is overwritten before it is reassigned or freed. Used by the context's
// credentials and by the request that carries the Basic token.
#pragma once

#include <windows.h>

// Overwrites a text's characters in place, in a way the compiler keeps, so a
// secret it held is gone before the text is reassigned or its memory freed.
template <typename Text>
void WipeText(Text& text) {
    if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof(text[0]));
}
