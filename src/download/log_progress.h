// The two reporting channels: diagnostic lines on standard output, and
// progress reports offered to the product's listener on a named pipe, whose
// 4-byte answer may cancel (-1). Each report is its own connection; the only
// state kept is whether the last one found a listener at all.
#pragma once

#include "download/progress_rules.h"
#include "download/vocabulary.h"

#include <windows.h>

constexpr int kProgressTextUnits = static_cast<int>(progress::kMessageTextUnits);
constexpr wchar_t kProgressPipeName[] = L"\\\\.\\pipe\\qrnUpdProgress";

#pragma pack(push, 1)
struct ProgressMessage {
    INT32 kind;
    INT32 value;
    WCHAR text[kProgressTextUnits];  // cut after 32768 units, zero-filled
};
#pragma pack(pop)
static_assert(sizeof(ProgressMessage) == progress::kMessageBytes, "wire size of one report");

constexpr int kLogLineUnits = 32768;

// Formats one line (wide printf conventions of this build: "%ls" for wide
// texts) and writes it with CR LF to standard output; cut at 32767 characters.
void LogLine(const wchar_t* format, ...);

// Fills message for one report as progress::LayOutMessage lays it out: the
// text cut to 32768 units, rest zero.
void BuildProgressMessage(ProgressMessage& message, int kind, int value, const wchar_t* text);

// One report to the listener: connect (waiting up to the pipe's busy wait
// when every instance is busy), one 65544-byte message out and one 4-byte
// answer back within the answer bound, close; both bounds are the download
// context's time limits (limits_rules.h). The listener may only identify
// this process, never act as it. Returns the answer, bytes not received
// being 0; 0 when there is no pipe, it cannot be used, or the bound passed.
// Never raises.
int SendProgressReport(int kind, int value, const wchar_t* text);

// Default progress callback: GatedProgressReport with the process's own gate.
// After a report that waited out a bound (no answer within the answer
// bound, or every instance still busy after the busy wait), the reports of a pause answer 0 at once without
// being offered (whoever holds the pipe's name may be any local user, and
// must not slow every piece of the download by a bound); later reports are
// offered again, so a slow listener can still cancel.
int PipeProgressCallback(int kind, int value, const wchar_t* text);

// SendProgressReport when the gate offers the report at this moment, and
// the outcome recorded in the gate; 0 at once otherwise (such a report
// counts as neither absent nor answered). Never raises.
int GatedProgressReport(progress::ReportGate& gate, int kind, int value, const wchar_t* text);

// True when the last report made through SendProgressReport or
// PipeProgressCallback found no pipe: nobody listens. A busy or a silent
// listener is present. False before any report.
bool ProgressListenerAbsent();
// True when the last report made through SendProgressReport or
// PipeProgressCallback had its whole 4-byte answer back: only such a
// listener has decided anything. False before any report, and for every
// report the gate did not offer.
bool ProgressListenerAnswered();
