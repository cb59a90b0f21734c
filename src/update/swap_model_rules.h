// A model of the swap of the updater and of the reboot that follows it: the
// files of the installation and of the work folder, the system's two lists
// of operations pending until reboot as stored text, crashes and power cuts
// between the steps of a run, and what the boot does with the lists. The run
// follows the same table of steps as the update run (swap::NextStep). Pure,
// for the native tests only; nothing in the program calls it. Raises only
// std::bad_alloc.
#pragma once

#include "update/swap_rules.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace swap_model {

// What a file holds.
enum class Content : std::uint8_t {
    kPrevious,     // the updater installed before the repair
    kNew,          // the updater the cabinet brings
    kPreviousSum,  // the checksum file installed before the repair
    kNewSum,       // the checksum file the cabinet brings
    kCabinet,
    kTorn,         // written but never flushed when the power went
    kProduct,      // anything another program (the product itself) put there
};

struct File {
    Content content;
    bool durable;  // on the disk; a power cut tears a file that is not
};

// How the system writes the source of a pending operation: "\??\path", or
// with the "*1" or "*2" marks newer systems put before it.
enum class SourceForm : std::uint8_t { kPlain, kStar1, kStar2 };

// The installation folder's text, as the product's registry value may hold
// it: a drive path, a UNC path, or a drive path behind "\\?\".
enum class FolderStyle : std::uint8_t { kDrive, kUnc, kLongPrefix };

enum class Crash : std::uint8_t { kKill, kPowerCut };

class Machine {
public:
    // Value names of the pending lists.
    static constexpr int kFirstList = 0;   // PendingFileRenameOperations
    static constexpr int kSecondList = 1;  // PendingFileRenameOperations2

    Machine(FolderStyle style, SourceForm form, int listWritten);

    // Paths of the run, as the program formats them from the folder's text.
    const std::wstring& Installed() const { return installed_; }
    const std::wstring& InstalledSum() const { return installedSum_; }
    const std::wstring& Old() const { return old_; }
    const std::wstring& Aside() const { return aside_; }
    const std::wstring& WorkFolder() const { return work_; }
    const std::wstring& WorkNew() const { return workNew_; }
    const std::wstring& WorkSum() const { return workSum_; }
    const std::wstring& WorkCopy() const { return workCopy_; }
    const std::wstring& Cabinet() const { return cabinet_; }
    // A path beside the installed files, for another program's files.
    std::wstring Beside(std::wstring_view name) const;

    // The path as the system stores it in the pending lists.
    std::wstring NtForm(std::wstring_view path) const;

    // Files, by path (any case, "\\?\" or not).
    const File* Find(std::wstring_view path) const;
    bool Exists(std::wstring_view path) const { return Find(path) != nullptr; }
    void Put(std::wstring_view path, Content content, bool durable = true);
    bool Delete(std::wstring_view path);  // false when the file is running
    // A rename; false when the source is missing, the target exists and
    // `replace` is not set, or the target is running.
    bool Rename(std::wstring_view from, std::wstring_view to, bool replace);
    // The work folder on another volume (a mount the system does not show
    // as one): no rename between it and the installation succeeds, during
    // the run or at the boot.
    void PutWorkFolderElsewhere(bool elsewhere) { workElsewhere_ = elsewhere; }
    bool HasFolder(std::wstring_view path) const;
    void MakeFolder(std::wstring_view path);
    bool RemoveFolder(std::wstring_view path);  // false when not empty
    bool FolderEmpty(std::wstring_view path) const;
    // Every file path under `folder`.
    std::set<std::wstring> FilesIn(std::wstring_view folder) const;

    // The file mapped as a running image (renamed along with it); none after
    // a boot.
    void Run(std::wstring_view path);
    bool IsRunning(std::wstring_view path) const;

    // A pending operation appended as the system appends it: to the value
    // chosen at construction, its source in the machine's form. An empty
    // `target` is a deletion.
    void RegisterAtReboot(std::wstring_view source, std::wstring_view target);
    // Another program's data, appended to a list as stored text.
    void AppendStored(int list, std::wstring_view pairs);
    const std::wstring& Stored(int list) const { return lists_[list]; }
    void SetStored(int list, std::wstring text);
    void FlushLists();  // the hive written out

    void PowerCut();
    // The boot: each list in order, then both are gone and nothing runs.
    void Boot();

    std::size_t failures = 0;  // operations the boot could not carry out

private:
    static std::wstring Key(std::wstring_view path);
    void CarryOut(std::wstring_view list);

    SourceForm form_;
    int listWritten_;
    std::wstring installation_, installed_, installedSum_, old_, aside_, work_, workNew_, workSum_, workCopy_,
        cabinet_;
    std::map<std::wstring, File> files_;
    std::set<std::wstring> folders_;
    std::wstring running_;
    bool workElsewhere_ = false;
    std::wstring lists_[2];
    std::wstring durableLists_[2];
};

// Faults of the machine during a run: steps of the swap that fail (a bit per
// swap::Step, for instance a work folder on another volume makes the renames
// into the installation fail).
struct Faults {
    std::uint32_t failing = 0;
    bool Fails(swap::Step step) const { return (failing >> static_cast<unsigned>(step)) & 1u; }
};

struct RunEnd {
    std::size_t actions = 0;  // actions carried out
    bool crashed = false;
    bool started = false;     // got past the version gate
    swap::Step end = swap::kFirstStep;
};

// One run of the repair, from the version gate to the clean-up. A crash of
// kind `crash` comes after `crashAfter` actions (each a step of the swap,
// or one of: make the work folder, register its deletion, download and
// extract, clean up); a larger number lets the run end.
RunEnd PlayRun(Machine& m, const Faults& faults, std::size_t crashAfter = SIZE_MAX,
               Crash crash = Crash::kKill);

}  // namespace swap_model
