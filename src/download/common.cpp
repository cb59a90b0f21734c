// Text conversions shared by the download component and the update driver.
#include "download/common.h"

#include <cwchar>

NarrowBuffer WideToNarrow(const wchar_t* text) {
    if (!text) return nullptr;
    size_t length = std::wcslen(text);
    NarrowBuffer out(static_cast<char*>(std::calloc(length + 1, 1)));
    if (!out) return nullptr;
    for (size_t i = 0; i < length && text[i] < 256; ++i) out[i] = static_cast<char>(text[i]);
    return out;
}

int ReportOrAbort(ProgressCallback callback, int kind, int value, const wchar_t* text) {
    if (!callback) return 0;
    int answer = callback(kind, value, text);
    // Only -1 cancels; every other answer, other negative values included, goes back to the
    // caller.
    if (answer == -1) throw UserAbort{};
    return answer;
}
