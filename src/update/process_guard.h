// What the program sets up before anything else runs: no path may show a
// window (critical-error, fault and runtime boxes would hold an unattended,
// elevated process for ever) and every abnormal end still exits with the
// program's one code. Used by the entry point; no state beyond the process's
// error mode and handlers.
#pragma once

// Sets the error mode (no critical-error, fault or open-file boxes), sends
// an unhandled fault and SIGABRT to EndProcessAborted. Never raises.
void KeepDialogsAway() noexcept;

// Ends the process at once with 995: no message, no static teardown, no
// clean-up (after an abort the state cannot be trusted).
[[noreturn]] void EndProcessAborted() noexcept;
