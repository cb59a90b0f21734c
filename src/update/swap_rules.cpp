// Rules of the swap of the updater; see swap_rules.h.
#include "update/swap_rules.h"

#include "download/text_rules.h"

#include <cstddef>

namespace swap {

namespace {

// The swap, one row per step: where it goes on.
//
// Until I is touched (kReplaceInstalled or kRenameInstalledAway), any
// failure abandons the swap with the installation as it was. I is replaced
// in place when it can be; a running image can be renamed but not replaced,
// so then I is renamed aside to A and N takes its name, with a net
// registered (and made durable) first: at the next boot, "rename A to I"
// and "rename P to I", both without replace, bring the previous updater
// back if and only if there is no I, and the deletions of A and P follow.
// Once N is I, nothing can take it away again: .old, its deletion at reboot
// and the checksum file follow, and their failures are not the updater's.
//
// Nothing registered is ever taken back out of the system's list: A and P
// are names only the run uses, and a swap that does not need them leaves
// neither behind (A becomes .old, P becomes .old or goes with the work
// folder), so at the next boot the net's entries find no source and do
// nothing, whatever else happened to the installation before it.
struct Row {
    Step step;
    Step onDone;
    Step onInUse;
    Step onFailed;
};

constexpr Row kSwap[] = {
    {Step::kFlushNew, Step::kFlushChecksum, Step::kAbandoned, Step::kAbandoned},
    {Step::kFlushChecksum, Step::kCopyPrevious, Step::kAbandoned, Step::kAbandoned},
    {Step::kCopyPrevious, Step::kReplaceInstalled, Step::kAbandoned, Step::kAbandoned},
    {Step::kReplaceInstalled, Step::kPreviousToOld, Step::kRegisterNet, Step::kAbandoned},
    {Step::kRegisterNet, Step::kFlushNet, Step::kAbandoned, Step::kAbandoned},
    {Step::kFlushNet, Step::kRenameInstalledAway, Step::kAbandoned, Step::kAbandoned},
    {Step::kRenameInstalledAway, Step::kRenameNewIn, Step::kAbandoned, Step::kAbandoned},
    {Step::kRenameNewIn, Step::kAsideToOld, Step::kRestoreRenamed, Step::kRestoreRenamed},
    {Step::kRestoreRenamed, Step::kAbandoned, Step::kRestoreCopy, Step::kRestoreCopy},
    {Step::kRestoreCopy, Step::kAbandoned, Step::kKeepCopy, Step::kKeepCopy},
    {Step::kAsideToOld, Step::kRegisterOldDeletion, Step::kRegisterOldDeletion, Step::kRegisterOldDeletion},
    {Step::kPreviousToOld, Step::kRegisterOldDeletion, Step::kRegisterOldDeletion,
     Step::kRegisterOldDeletion},
    {Step::kRegisterOldDeletion, Step::kChecksumIn, Step::kChecksumIn, Step::kChecksumIn},
    {Step::kChecksumIn, Step::kDone, Step::kDone, Step::kDone},
};

}  // namespace

bool IsEnd(Step step) {
    return step == Step::kDone || step == Step::kAbandoned || step == Step::kKeepCopy;
}

Step NextStep(Step step, StepResult result) {
    for (const Row& row : kSwap) {
        if (row.step != step) continue;
        switch (result) {
            case StepResult::kDone: return row.onDone;
            case StepResult::kInUse: return row.onInUse;
            case StepResult::kFailed: return row.onFailed;
        }
    }
    return step;
}

std::size_t JoinableFolderLength(std::wstring_view folder) {
    std::size_t length = folder.size();
    while (length > 0 && (folder[length - 1] == L'\\' || folder[length - 1] == L'/')) --length;
    return length;
}

bool ReportsEntryOf(std::wstring_view reported, std::wstring_view folder, std::wstring_view entry) {
    std::size_t tail = 1 + folder.size() + 1 + entry.size();
    if (folder.empty() || entry.empty() || reported.size() < tail) return false;
    std::wstring_view end = reported.substr(reported.size() - tail);
    return end[0] == L'\\' && end[1 + folder.size()] == L'\\' &&
           text::AsciiEqualNoCase(end.substr(1, folder.size()), folder) &&
           text::AsciiEqualNoCase(end.substr(2 + folder.size()), entry);
}

}  // namespace swap
