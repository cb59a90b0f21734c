// The swap of the updater; see swap.h.
#include "update/swap.h"

#include "update/swap_rules.h"
#include "update/update_names_rules.h"

#include <aclapi.h>

namespace {

constexpr wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";

constexpr DWORD kMoveDurably = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// How long an open or rename of the swap waits out a file that someone else
// holds: an on-access scanner or an indexer opens a file that was just
// written or renamed, for a moment, often without sharing write or delete.
constexpr DWORD kBusyWaitMs = 10000;
constexpr DWORD kBusyPauseMs = 100;

// Runs `attempt` until it succeeds, fails for another reason, or the wait is
// over. A sharing violation is always waited out; access denied only where
// `deniedToo` (a replacing rename: the target open without delete sharing
// refuses it that way). The last error is the attempt's.
template <typename Attempt>
bool RetryWhileBusy(Attempt attempt, bool deniedToo) {
    DWORD start = GetTickCount();
    for (;;) {
        if (attempt()) return true;
        DWORD error = GetLastError();
        bool busy = error == ERROR_SHARING_VIOLATION || (deniedToo && error == ERROR_ACCESS_DENIED);
        if (!busy || GetTickCount() - start >= kBusyWaitMs) {
            SetLastError(error);
            return false;
        }
        Sleep(kBusyPauseMs);
    }
}

bool Rename(const wchar_t* from, const wchar_t* to, DWORD flags, bool deniedToo) {
    return RetryWhileBusy([&] { return MoveFileExW(from, to, flags) != FALSE; }, deniedToo);
}

// A read-only file can be neither opened for writing nor replaced nor
// deleted; the swap clears the attribute on the files it owns or replaces.
void ClearReadOnly(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
}

// A rename publishes a file under its final name; its bytes must be on the
// disk before that, or a power cut could leave the name on an empty file.
// The open shares everything, so that a reader that holds the file does not
// refuse it, and waits out one that shares less.
bool FlushToDisk(const wchar_t* path) {
    UniqueHandle file;
    bool opened = RetryWhileBusy(
        [&] {
            file.Reset(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return static_cast<bool>(file);
        },
        false);
    return opened && FlushFileBuffers(file.Get());
}

// Makes the system's list of operations pending until reboot durable. The
// list is a registry value, and the hive is written out lazily: without
// this, a power cut right after the updater is renamed away could find no
// updater and no net.
bool FlushPendingList() {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.Put()) ==
               ERROR_SUCCESS &&
           RegFlushKey(key.Get()) == ERROR_SUCCESS;
}

struct SwapFiles {
    const RunPaths& p;
    bool haveChecksum;
};

// One step of the swap (the order and what follows a failure are in
// swap::NextStep).
swap::StepResult Perform(swap::Step step, const SwapFiles& f) {
    using swap::Step;
    const RunPaths& p = f.p;
    bool done = false;
    switch (step) {
        case Step::kFlushNew:
            ClearReadOnly(p.newUpdater);
            done = FlushToDisk(p.newUpdater);
            break;
        case Step::kFlushChecksum:
            if (f.haveChecksum) ClearReadOnly(p.checksumSource);
            done = !f.haveChecksum || FlushToDisk(p.checksumSource);
            break;
        case Step::kCopyPrevious:
            // The copy takes the installed updater's attributes; a read-only
            // copy could be neither flushed nor deleted.
            done = RetryWhileBusy([&] { return CopyFileW(p.installedUpdater, p.previousCopy, FALSE) != FALSE; },
                                  false);
            if (done) {
                ClearReadOnly(p.previousCopy);
                done = FlushToDisk(p.previousCopy);
            }
            break;
        case Step::kReplaceInstalled:
            // Access denied is the answer for a running image (or a read-only
            // updater): it can still be renamed away.
            if (Rename(p.newUpdater, p.installedUpdater, kMoveDurably, false)) return swap::StepResult::kDone;
            return GetLastError() == ERROR_ACCESS_DENIED ? swap::StepResult::kInUse : swap::StepResult::kFailed;
        case Step::kRegisterNet:
            // Without replace and never taken back: a rename acts only when
            // there is no updater at the boot, and only the run uses the
            // names it moves. The copy in the work folder is the second
            // source, for a previous updater that could not be kept aside.
            done = MoveFileExW(p.previousAside, p.installedUpdater, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE &&
                   MoveFileExW(p.previousAside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
            if (done && MoveFileExW(p.previousCopy, p.installedUpdater, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                MoveFileExW(p.previousCopy, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            }
            break;
        case Step::kFlushNet:
            done = FlushPendingList();
            break;
        case Step::kRenameInstalledAway:
            ClearReadOnly(p.previousAside);
            done = Rename(p.installedUpdater, p.previousAside, kMoveDurably, true);
            break;
        case Step::kRenameNewIn:
            done = Rename(p.newUpdater, p.installedUpdater, kMoveDurably, false);
            break;
        case Step::kRestoreRenamed:
            done = Rename(p.previousAside, p.installedUpdater, MOVEFILE_WRITE_THROUGH, false);
            break;
        case Step::kRestoreCopy:
            done = CopyFileW(p.previousCopy, p.installedUpdater, TRUE) != FALSE;
            if (done) {
                FlushToDisk(p.installedUpdater);
                // The updater is back as a copy; the one aside is a stray
                // duplicate. Still running, it can only be renamed: as .old
                // it goes at reboot, and the net's rename no longer finds it.
                ClearReadOnly(p.previousAside);
                if (!DeleteFileW(p.previousAside)) {
                    ClearReadOnly(p.previousUpdater);
                    if (Rename(p.previousAside, p.previousUpdater, kMoveDurably, true)) {
                        MoveFileExW(p.previousUpdater, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                    }
                }
            }
            break;
        case Step::kAsideToOld:
            ClearReadOnly(p.previousUpdater);
            done = Rename(p.previousAside, p.previousUpdater, kMoveDurably, true);
            break;
        case Step::kPreviousToOld:
            ClearReadOnly(p.previousUpdater);
            done = Rename(p.previousCopy, p.previousUpdater, kMoveDurably, true);
            break;
        case Step::kRegisterOldDeletion:
            ClearReadOnly(p.previousUpdater);
            done = MoveFileExW(p.previousUpdater, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
            break;
        case Step::kChecksumIn:
            if (f.haveChecksum) ClearReadOnly(p.checksumTarget);
            done = !f.haveChecksum || Rename(p.checksumSource, p.checksumTarget, kMoveDurably, true);
            break;
        case Step::kDone:
        case Step::kAbandoned:
        case Step::kKeepCopy:
            break;
    }
    return done ? swap::StepResult::kDone : swap::StepResult::kFailed;
}

}  // namespace

SwapOutcome SwapUpdater(RunPaths& p, DWORD installedVersion) {
    SwapOutcome outcome;
    if (!JoinPath(p.previousUpdater, p.installation, wide_names::kPreviousUpdater.text)) return outcome;
    if (!JoinPath(p.previousCopy, p.workFolder, wide_names::kPreviousUpdater.text)) return outcome;
    if (!JoinPath(p.previousAside, p.installation, wide_names::kUpdaterAside.text)) return outcome;
    bool haveChecksum =
        FormatPath(p.checksumSource, L"%ls\\%u%ls", p.workFolder, update_names::ChecksumBuild(installedVersion),
                   wide_names::kChecksumExtension.text) != -1 &&
        JoinPath(p.checksumTarget, p.installation, wide_names::kChecksum.text);
    // A cabinet without the checksum file leaves the installed one as it is.
    haveChecksum = haveChecksum && GetFileAttributesW(p.checksumSource) != INVALID_FILE_ATTRIBUTES;

    const SwapFiles files{p, haveChecksum};
    swap::Step step = swap::kFirstStep;
    while (!swap::IsEnd(step)) step = swap::NextStep(step, Perform(step, files));
    outcome.keepPreviousCopy = step == swap::Step::kKeepCopy;
    return outcome;
}

bool InstalledAccess::Read(const wchar_t* path) noexcept {
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, descriptor_.Put()) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor_.Get(), &control, &revision)) return false;
    dacl_ = dacl;
    protected_ = (control & SE_DACL_PROTECTED) != 0;
    read_ = true;
    return true;
}

bool InstalledAccess::ApplyTo(wchar_t* path) const noexcept {
    if (!read_) return false;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                                (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetNamedSecurityInfoW(path, SE_FILE_OBJECT, what, nullptr, nullptr, dacl_, nullptr) ==
           ERROR_SUCCESS;
}

void GiveInstalledAccess(RunPaths& p, const InstalledAccess& access) noexcept {
    for (wchar_t* path : {p.installedUpdater, p.checksumTarget, p.previousUpdater}) {
        if (path[0] != L'\0' && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) access.ApplyTo(path);
    }
}
