// The two reporting channels: diagnostic lines on standard output, and
// progress reports offered to the product's listener on a named pipe, whose
// 4-byte answer may cancel (-1). Both are stateless.
#pragma once

#include "download/vocabulary.h"

#include <windows.h>

constexpr int kProgressTextUnits = 32768;
constexpr wchar_t kProgressPipeName[] = L"\\\\.\\pipe\\qrnUpdProgress";
constexpr DWORD kProgressPipeTimeoutMs = 60000;

#pragma pack(push, 1)
struct ProgressMessage {
    INT32 kind;
    INT32 value;
    WCHAR text[kProgressTextUnits];  // cut after 32768 units, zero-filled
};
#pragma pack(pop)
static_assert(sizeof(ProgressMessage) == 65544, "wire size of one report");

constexpr int kLogLineUnits = 32768;

// Formats one line (wide printf conventions of this build: "%ls" for wide
// texts) and writes it with CR LF to standard output; cut at 32767 characters.
void LogLine(const wchar_t* format, ...);

// Fills message for one report: the text cut to 32768 units, rest zero.
void BuildProgressMessage(ProgressMessage& message, int kind, int value, const wchar_t* text);

// Default progress callback: one CallNamedPipeW transaction per report.
int PipeProgressCallback(int kind, int value, const wchar_t* text);

// True when the last report made through PipeProgressCallback found no pipe:
// nobody listens, so nobody can decide on an idle connection. A busy or a
// silent listener is present. False before any report.
bool ProgressListenerAbsent();
