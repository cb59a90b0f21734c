// Rules of the swap of the updater: the order of its steps (one table that
// the update run follows and that the native model of the swap and the
// reboot plays), the form of the installation folder that paths are built
// from, and the check of a work-folder entry's reported name. Pure
// functions, no platform header; used by the update run, built natively for
// tests and fuzzing. Never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace swap {

// Steps of the swap. I is the installed updater, N the new one in the work
// folder, P a copy of I's bytes in the work folder, A a name of ours beside
// I for the previous updater while N takes I's name, S the checksum file.
enum class Step : std::uint8_t {
    kFlushNew,             // N's bytes to disk
    kFlushChecksum,        // S's bytes to disk (done at once without an S)
    kCopyPrevious,         // I copied to P, which is made writable and flushed
    kReplaceInstalled,     // N renamed over I: one rename, I is old or new
    kRegisterNet,          // at reboot: rename A to I and P to I (no replace),
                           // delete A and P
    kFlushNet,             // the pending list made durable
    kRenameInstalledAway,  // I renamed to A: no I until the next step
    kRenameNewIn,          // N renamed to I
    kRestoreRenamed,       // A renamed back to I
    kRestoreCopy,          // P copied to I and flushed, A deleted (or, running,
                           // renamed to .old, deleted at reboot)
    kAsideToOld,           // A renamed to .old
    kPreviousToOld,        // P renamed to .old (I was replaced in place)
    kRegisterOldDeletion,  // .old deleted at reboot
    kChecksumIn,           // S renamed over the installed checksum file
    // Ends.
    kDone,       // the new updater is in place
    kAbandoned,  // the installation holds the previous updater, nothing to keep
    kKeepCopy,   // no I: A or P must stay for the pending rename that brings it back
};

enum class StepResult : std::uint8_t {
    kDone,
    kInUse,   // I could not be replaced because it is in use (a running image)
    kFailed,
};

constexpr Step kFirstStep = Step::kFlushNew;

bool IsEnd(Step step);

// The step after `step` with `result`. kInUse counts only for
// kReplaceInstalled, as kFailed elsewhere. An end stays where it is.
Step NextStep(Step step, StepResult result);

// Length of a full folder path without its trailing separators (backslash
// or slash), so that a separator and a name can follow it: for "Q:\Quarn\"
// the length of "Q:\Quarn"; for a drive's root "Q:\", that of "Q:".
std::size_t JoinableFolderLength(std::wstring_view folder);

// Whether the name the system reports for an opened entry of the work folder
// (a path from the volume's root, as the file-name query gives it) is that
// of the entry itself: it ends in "\<folder>\<entry>", ASCII case ignored.
// Wine reports the file a Unix symbolic link leads to, so any other name
// means the entry is a link to something elsewhere.
bool ReportsEntryOf(std::wstring_view reported, std::wstring_view folder, std::wstring_view entry);

}  // namespace swap
