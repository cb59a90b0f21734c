// Helpers shared by every subsystem of the download component and the update
// driver: the attempt result type of the transports, the cancellation
// exception, and the two byte/wide text conversions. Buffers handed out here
// are owned by the caller through NarrowBuffer / WideBuffer.
#pragma once

#include "download/vocabulary.h"

#include <windows.h>

#include <cstdlib>
#include <memory>

// Raised where a progress report answered with -1 means "abort"; caught by each
// transport at its boundary and by the download driver.
struct UserAbort {};

// The one way a failed call ends a transport attempt: the code travels as a
// DWORD to the attempt's catch, which turns it into the attempt's status.
[[noreturn]] inline void RaiseCode(DWORD code) { throw code; }
[[noreturn]] inline void RaiseLastError() { RaiseCode(GetLastError()); }

// Overwrites a text's characters in place, in a way the compiler keeps, so a
// secret it held is gone before the text is reassigned or its memory freed.
template <typename Text>
void WipeText(Text& text) {
    if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof(text[0]));
}

// One progress report through callback (none: nothing is reported and the
// answer is 0). An answer of -1 raises UserAbort; any other is returned.
int ReportOrAbort(ProgressCallback callback, int kind, int value, const wchar_t* text = nullptr);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using NarrowBuffer = std::unique_ptr<char[], FreeDeleter>;
using WideBuffer = std::unique_ptr<wchar_t[], FreeDeleter>;

// Copies text into a new zero-filled buffer of length + 1 bytes; each unit below
// 256 becomes the byte of the same value and the copy stops at the first unit of
// 256 or above. Null when the allocation fails (or text is null).
NarrowBuffer WideToNarrow(const wchar_t* text);
