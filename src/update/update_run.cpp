// The repair procedure: system and processor gate, installation folder from
// the registry, version gate, work folder, product settings, download,
// extraction, verification and the swap of the updater, then clean-up.
// Every failed step goes silently to the clean-up; the exit code is always
// 995.
#include "update/update_run.h"

#include "download/context.h"
#include "download/driver.h"
#include "download/unique_handle.h"
#include "update/cabinet.h"
#include "update/probes.h"
#include "update/proxy_settings.h"
#include "update/swap_rules.h"
#include "update/update_names_rules.h"
#include "update/version_rules.h"

#include <aclapi.h>
#include <winternl.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\QUARN Software\\Quarn";
// The update's file names in the form the wide calls take.
constexpr auto kUpdater = update_names::Widen<wchar_t>(update_names::kUpdater);
constexpr auto kPreviousUpdater = update_names::Widen<wchar_t>(update_names::kPreviousUpdater);
constexpr auto kChecksum = update_names::Widen<wchar_t>(update_names::kChecksum);
constexpr auto kChecksumExtension = update_names::Widen<wchar_t>(update_names::kChecksumExtension);
constexpr auto kCabinet = update_names::Widen<wchar_t>(update_names::kCabinet);
constexpr auto kWorkFolderName = update_names::Widen<wchar_t>(update_names::kWorkFolder);
constexpr auto kUpdaterAside = update_names::Widen<wchar_t>(update_names::kUpdaterAside);
constexpr DWORD kRegistryDataBytes = 518;
constexpr wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";

bool IsDirectory(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder of our own: a directory that is no link of any kind. Wine shows a
// Unix symbolic link to a folder with FILE_ATTRIBUTE_REPARSE_POINT in the
// attributes of the path, Windows shows its links (junctions, symbolic links,
// mount points) that way too.
bool IsPlainDirectory(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Where a file or folder lives: the volume and the file index, which no
// rename changes and no other entry shares while it exists.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool known = false;

    bool operator==(const FileIdentity& other) const {
        return known && other.known && volume == other.volume && indexHigh == other.indexHigh &&
               indexLow == other.indexLow;
    }
};

FileIdentity IdentityOf(HANDLE entry, DWORD* attributes = nullptr) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry, &info)) return identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    identity.known = true;
    if (attributes) *attributes = info.dwFileAttributes;
    return identity;
}

// The identity of the entry at path itself (a link is not followed).
FileIdentity IdentityAt(const wchar_t* path) {
    UniqueHandle entry(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    return entry ? IdentityOf(entry.Get()) : FileIdentity();
}

// The work folder while the run holds it: the handle that keeps it in place
// and the identity it had when the run made it.
struct HeldFolder {
    UniqueHandle handle;
    FileIdentity identity;
};

// Opens the work folder itself, never what a link in its place points to,
// and keeps it open for the run. The open asks for FILE_LIST_DIRECTORY: an
// open with attribute access alone takes no part in the check of share
// modes, so it would not stop a rename. Without delete sharing, nobody can
// then rename or remove the folder and put a link in its place while the
// handle lives. An empty handle when the path is no plain folder.
HeldFolder OpenWorkFolder(const wchar_t* path) {
    HeldFolder held;
    if (!IsPlainDirectory(path)) return held;
    held.handle.Reset(CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.handle) return held;
    DWORD attributes = 0;
    held.identity = IdentityOf(held.handle.Get(), &attributes);
    if (!held.identity.known || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !IsPlainDirectory(path)) {
        held.handle.Reset();
    }
    return held;
}

// Whether the path still leads to the folder the run made and holds: every
// step that works in it by path checks this first.
bool StillHeld(const wchar_t* path, const HeldFolder& held) {
    return held.handle && IsPlainDirectory(path) && IdentityAt(path) == held.identity;
}

struct SidTraits {
    using Type = PSID;
    static Type None() { return nullptr; }
    static void Close(Type sid) { FreeSid(sid); }
};
using UniqueSid = UniqueAny<SidTraits>;

// The access list the work folder is created with: full control for the
// administrators and the system only, handed down to everything created
// inside, and nothing inherited from the installation folder, which ordinary
// users may be able to write. Nobody else can then plant a link inside the
// folder while the run writes there with administrator rights.
class OwnersOnly {
public:
    bool Build() noexcept {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                      0, 0, 0, admins_.put()) ||
            !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                      system_.put())) {
            return false;
        }
        ACL* acl = reinterpret_cast<ACL*>(acl_);
        constexpr DWORD kHandedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        if (!InitializeAcl(acl, sizeof acl_, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, kHandedDown, FILE_ALL_ACCESS, admins_.Get()) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, kHandedDown, FILE_ALL_ACCESS, system_.Get()) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return false;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return true;
    }
    SECURITY_ATTRIBUTES* Get() noexcept { return &attributes_; }

private:
    UniqueSid admins_;
    UniqueSid system_;
    // Room for the list header and two entries of the largest possible SID.
    DWORD acl_[64] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
};

using QueryFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);

// Whether `name` inside `folder` is the entry itself and no link: a link on
// Windows shows as a reparse point when opened as itself; Wine shows a Unix
// symbolic link to a file as the file, and acts on the file it leads to
// (deleting the "link" deletes that file), but the name it reports for the
// opened entry is the target's.
bool IsOwnEntry(const wchar_t* folder, const wchar_t* name) {
    wchar_t path[kPathUnits];
    if (FormatPath(path, L"%ls\\%ls", folder, name) == -1) return false;
    UniqueHandle entry(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!entry || !GetFileInformationByHandle(entry.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<QueryFileFn>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")))
                       : nullptr;
    if (!query) return false;
    // FILE_NAME_INFORMATION: a byte count, then the name.
    union {
        ULONG bytes;
        BYTE raw[sizeof(ULONG) + kPathUnits * 2 * sizeof(wchar_t)];
    } reported = {};
    IO_STATUS_BLOCK status = {};
    if (query(entry.Get(), &status, &reported, sizeof reported, FileNameInformation) < 0 ||
        reported.bytes > sizeof reported - sizeof(ULONG)) {
        return false;
    }
    const wchar_t* text = reinterpret_cast<const wchar_t*>(reported.raw + sizeof(ULONG));
    return swap::ReportsEntryOf(std::wstring_view(text, reported.bytes / sizeof(wchar_t)),
                                kWorkFolderName.view(), name);
}

// True when every entry of the folder is its own (see IsOwnEntry).
bool HoldsOnlyOwnEntries(const wchar_t* folder) {
    wchar_t pattern[kPathUnits];
    if (FormatPath(pattern, L"%ls\\*", folder) == -1) return false;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW(pattern, &entry));
    if (!search) return false;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        if (!IsOwnEntry(folder, entry.cFileName)) return false;
    } while (FindNextFileW(search.Get(), &entry));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

enum class WorkFolderState { kCreated, kRefused };

// Moves a left-over work folder that cannot be emptied out of the way, under
// a name of its own beside it that no later run uses, and has the system
// delete it at the next reboot: its subfolders first (empty by then or not,
// the run never enters them), then the folder. It blocks no run after this.
bool SetAside(const wchar_t* path, const wchar_t* installation) {
    wchar_t aside[kPathUnits];
    DWORD stamp = GetTickCount();
    for (unsigned attempt = 0;; ++attempt) {
        if (attempt == 16) return false;
        if (FormatPath(aside, L"%ls\\%ls.%lu-%lu-%u", installation, kWorkFolderName.text, GetCurrentProcessId(),
                       stamp, attempt) == -1) {
            return false;
        }
        // Without replace: a name taken by anything else is never touched.
        if (MoveFileExW(path, aside, 0)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    wchar_t pattern[kPathUnits];
    WIN32_FIND_DATAW entry;
    if (FormatPath(pattern, L"%ls\\*", aside) != -1) {
        UniqueFindHandle search(FindFirstFileW(pattern, &entry));
        if (search) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) {
                    continue;
                }
                wchar_t sub[kPathUnits];
                if (FormatPath(sub, L"%ls\\%ls", aside, entry.cFileName) == -1) continue;
                // Empty ones go now; what stays goes at the reboot.
                if (!RemoveDirectoryW(sub)) MoveFileExW(sub, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            } while (FindNextFileW(search.Get(), &entry));
        }
    }
    if (!RemoveDirectoryW(aside)) MoveFileExW(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return true;
}

// Creates the work folder afresh. A folder of that name may already be there:
// left by an earlier run, or prepared by a local user with links inside
// (named like the files the run writes) that would have the run overwrite
// whatever they point to. So a plain folder found there is emptied of its
// files, removed and created again with our access list; a link there is
// refused, and so is a folder holding a link (deleting it could delete what
// it leads to). A folder that cannot be removed (a subfolder stays in it) is
// set aside; a second create that fails means someone raced us.
WorkFolderState CreateWorkFolder(const wchar_t* path, const wchar_t* installation,
                                 SECURITY_ATTRIBUTES* security) {
    if (CreateDirectoryW(path, security)) return WorkFolderState::kCreated;
    if (GetLastError() != ERROR_ALREADY_EXISTS || !IsPlainDirectory(path) || !HoldsOnlyOwnEntries(path)) {
        return WorkFolderState::kRefused;
    }
    DeleteFolderFiles(path);
    if (!RemoveDirectoryW(path) && !(IsPlainDirectory(path) && SetAside(path, installation))) {
        return WorkFolderState::kRefused;
    }
    return CreateDirectoryW(path, security) ? WorkFolderState::kCreated : WorkFolderState::kRefused;
}

bool ReadInstallFolder(wchar_t* folder) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_32KEY, &raw) !=
        ERROR_SUCCESS) {
        return false;
    }
    UniqueRegKey key(raw);
    // 518 bytes of a 520-byte zero-filled buffer: the text always ends in a
    // zero, whatever type the value has.
    DWORD bytes = kRegistryDataBytes;
    return RegQueryValueExW(key.Get(), L"ProgramFolder", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(folder), &bytes) == ERROR_SUCCESS;
}

// Turns the installation folder's text into the full path the system itself
// would store, without a trailing separator, so that the paths formatted
// from it name each file one way only. False when the text names no folder.
bool CanonicaliseInstallFolder(wchar_t* folder) {
    wchar_t full[kPathUnits];
    DWORD length = GetFullPathNameW(folder, kPathUnits, full, nullptr);
    if (length == 0 || length >= kPathUnits || !IsDirectory(full)) return false;
    full[swap::JoinableFolderLength(std::wstring_view(full, length))] = L'\0';
    return FormatPath(folder, L"%ls", full) != -1;
}

bool SystemSupported() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
    return IsSupportedWindows(version.dwMajorVersion, version.dwMinorVersion,
                              version.wServicePackMajor);
}

// Paths of one run, each in a buffer of MAX_PATH units.
struct RunPaths {
    wchar_t installation[kPathUnits] = {};
    wchar_t installedUpdater[kPathUnits] = {};
    wchar_t workFolder[kPathUnits] = {};
    wchar_t cabinet[kPathUnits] = {};
    wchar_t newUpdater[kPathUnits] = {};
    wchar_t previousUpdater[kPathUnits] = {};
    wchar_t checksumSource[kPathUnits] = {};
    wchar_t checksumTarget[kPathUnits] = {};
    // The installed updater's bytes, copied into the work folder before the
    // swap changes anything.
    wchar_t previousCopy[kPathUnits] = {};
    // Where a running updater goes while the new one takes its name.
    wchar_t previousAside[kPathUnits] = {};
};

// What the clean-up must leave in the work folder: the copy of the previous
// updater stays when a pending rename at reboot is all that can bring the
// updater back.
struct SwapOutcome {
    bool keepPreviousCopy = false;
};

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
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.put()) ==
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

// The swap of the updater (I) by the new one (N), steps and order in
// swap::NextStep. I is never overwritten while the only copy of its bytes is
// I itself (P, a copy, is made first), the checksum file goes in only once
// N is in place, and a failure before N is in place leaves the installation
// folder as it was.
SwapOutcome SwapUpdater(RunPaths& p, DWORD installedVersion) {
    SwapOutcome outcome;
    if (FormatPath(p.previousUpdater, L"%ls\\%ls", p.installation, kPreviousUpdater.text) == -1) return outcome;
    if (FormatPath(p.previousCopy, L"%ls\\%ls", p.workFolder, kPreviousUpdater.text) == -1) return outcome;
    if (FormatPath(p.previousAside, L"%ls\\%ls", p.installation, kUpdaterAside.text) == -1) return outcome;
    bool haveChecksum =
        FormatPath(p.checksumSource, L"%ls\\%u%ls", p.workFolder, update_names::ChecksumBuild(installedVersion),
                   kChecksumExtension.text) != -1 &&
        FormatPath(p.checksumTarget, L"%ls\\%ls", p.installation, kChecksum.text) != -1;
    // A cabinet without the checksum file leaves the installed one as it is.
    haveChecksum = haveChecksum && GetFileAttributesW(p.checksumSource) != INVALID_FILE_ATTRIBUTES;

    const SwapFiles files{p, haveChecksum};
    swap::Step step = swap::kFirstStep;
    while (!swap::IsEnd(step)) step = swap::NextStep(step, Perform(step, files));
    outcome.keepPreviousCopy = step == swap::Step::kKeepCopy;
    return outcome;
}

struct LocalMemoryTraits {
    using Type = PSECURITY_DESCRIPTOR;
    static Type None() { return nullptr; }
    static void Close(Type memory) { LocalFree(memory); }
};
using UniqueSecurityDescriptor = UniqueAny<LocalMemoryTraits>;

// The access list of the installed updater, taken before the swap, for the
// files that the swap moves in from the work folder. A rename within a
// volume keeps a file's security descriptor, so without this they would
// keep the work folder's owners-only list instead of the one their
// neighbours have. An unprotected list (the usual one, inherited from the
// installation folder) is applied unprotected: the system then drops the
// entries marked as inherited and takes the folder's current ones afresh.
class InstalledAccess {
public:
    bool Read(const wchar_t* path) noexcept {
        PACL dacl = nullptr;
        if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, descriptor_.put()) != ERROR_SUCCESS) {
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

    bool ApplyTo(wchar_t* path) const noexcept {
        if (!read_) return false;
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                                    (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        return SetNamedSecurityInfoW(path, SE_FILE_OBJECT, what, nullptr, nullptr, dacl_, nullptr) ==
               ERROR_SUCCESS;
    }

private:
    UniqueSecurityDescriptor descriptor_;
    PACL dacl_ = nullptr;  // inside descriptor_
    bool protected_ = false;
    bool read_ = false;
};

// Once the new updater is in place, it, its checksum file and .old get the
// access list the installed updater had.
void GiveInstalledAccess(RunPaths& p, const InstalledAccess& access) noexcept {
    for (wchar_t* path : {p.installedUpdater, p.checksumTarget, p.previousUpdater}) {
        if (path[0] != L'\0' && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) access.ApplyTo(path);
    }
}

// Never raises: fixed buffers and system calls only. The folder is emptied
// only while it is still the folder the run made and holds, and only
// the files directly inside it are deleted: nothing descends into a
// subfolder, so nothing is deleted through a link.
void CleanUp(const wchar_t* workFolder, HeldFolder& held, const SwapOutcome& outcome) noexcept {
    if (!StillHeld(workFolder, held)) return;
    DeleteFolderFiles(workFolder, outcome.keepPreviousCopy ? kPreviousUpdater.text : nullptr);
    held.handle.Reset();
    RemoveDirectoryW(workFolder);
}

}  // namespace

int FormatPath(wchar_t* buffer, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf(buffer, kPathUnits, format, args);
    va_end(args);
    // The text and its terminator must fit; msvcrt reports a cut with -1
    // and returns kPathUnits for a text that leaves no room for the zero.
    // A cut path is emptied: it may name another, existing folder, which the
    // clean-up would then take for the work folder.
    if (written < 0 || written >= kPathUnits) {
        buffer[0] = L'\0';
        return -1;
    }
    return written;
}

void DeleteFolderFiles(const wchar_t* folder, const wchar_t* keep) noexcept {
    wchar_t pattern[kPathUnits];
    if (FormatPath(pattern, L"%ls\\*", folder) == -1) return;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW(pattern, &entry));
    if (!search) return;
    do {
        if (keep && _wcsicmp(entry.cFileName, keep) == 0) continue;
        wchar_t path[kPathUnits];
        if (FormatPath(path, L"%ls\\%ls", folder, entry.cFileName) == -1) continue;
        // A read-only file (a copy of a read-only updater, say) refuses
        // deletion until the attribute is cleared.
        if (!DeleteFileW(path) && (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
            !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            SetFileAttributesW(path, entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
            DeleteFileW(path);
        }
    } while (FindNextFileW(search.Get(), &entry));
}

bool IsSupportedWindows(DWORD major, DWORD minor, WORD servicePackMajor) {
    if (major > 5) return true;
    if (major < 5) return false;
    if (minor >= 2) return true;
    return minor == 1 && servicePackMajor >= 2;
}

int RunUpdate() noexcept {
    RunPaths p;
    HeldFolder workFolder;
    SwapOutcome swapped;
    // Nothing but the return of 995 ends the run: whatever a step raises
    // (std::bad_alloc from a string of the settings or the driver, above
    // all) ends the steps, and the clean-up still runs.
    try {
        [&] {
            if (!SystemSupported()) return;
            if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) return;
            if (!ReadInstallFolder(p.installation)) return;
            if (!CanonicaliseInstallFolder(p.installation)) return;

            if (FormatPath(p.installedUpdater, L"%ls\\%ls", p.installation, kUpdater.text) == -1) return;
            DWORD installedVersion = GetPackedFileVersion(p.installedUpdater);
            if (!version::IsRepairable(installedVersion)) return;

            OwnersOnly owners;
            if (!owners.Build()) return;
            if (FormatPath(p.workFolder, L"%ls\\%ls", p.installation, kWorkFolderName.text) == -1) return;
            // A work folder that is a link (left by anyone who can write the
            // installation folder) would have the clean-up delete, and the
            // extraction write, wherever it points, with administrator rights.
            if (CreateWorkFolder(p.workFolder, p.installation, owners.Get()) != WorkFolderState::kCreated) {
                p.workFolder[0] = L'\0';
                return;
            }
            workFolder = OpenWorkFolder(p.workFolder);
            if (!workFolder.handle) {
                p.workFolder[0] = L'\0';
                return;
            }
            MoveFileExW(p.workFolder, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);

            installFolder = p.installation;
            if (LoadProxySettings() != 0) return;

            if (FormatPath(p.cabinet, L"%ls\\%ls", p.workFolder, kCabinet.text) == -1) return;
            if (!StillHeld(p.workFolder, workFolder)) return;
            if (DownloadFile(downloadContext, p.cabinet) != 0 || downloadContext.status != 200) return;

            if (!StillHeld(p.workFolder, workFolder)) return;
            if (ExtractCabinet(p.workFolder, p.workFolder) != 0) return;

            if (FormatPath(p.newUpdater, L"%ls\\%ls", p.workFolder, kUpdater.text) == -1) return;
            if (!StillHeld(p.workFolder, workFolder)) return;
            if (!IsAcceptedUpdater(p.newUpdater)) return;

            // The verified updater's identity tells afterwards whether the
            // swap put it in place, whichever way the swap went.
            FileIdentity verified = IdentityAt(p.newUpdater);
            InstalledAccess access;
            if (!verified.known || !access.Read(p.installedUpdater)) return;
            if (!StillHeld(p.workFolder, workFolder)) return;
            swapped = SwapUpdater(p, installedVersion);
            if (IdentityAt(p.installedUpdater) == verified) GiveInstalledAccess(p, access);
        }();
    } catch (...) {
    }
    CleanUp(p.workFolder, workFolder, swapped);
    return kExitCode;
}
