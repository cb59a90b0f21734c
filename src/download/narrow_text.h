// Narrow copies of the program's wide texts for the calls that take bytes
// (Winsock names, request pieces, the SOCKS user), in buffers the caller
// owns through NarrowBuffer / WideBuffer (freed with free). Used by the
// transports and the context.
#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using NarrowBuffer = std::unique_ptr<char[], FreeDeleter>;
using WideBuffer = std::unique_ptr<wchar_t[], FreeDeleter>;

// Copies text into a new zero-filled buffer of length + 1 bytes; each unit below
// 256 becomes the byte of the same value and the copy stops at the first unit of
// 256 or above. Null when the allocation fails (or text is null).
NarrowBuffer WideToNarrow(const wchar_t* text);
