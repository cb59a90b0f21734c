// The swap of the installed updater by the verified new one, steps and order
// in swap_rules.h (swap::NextStep), each step done here with the system's
// file calls; and the installed updater's access list, given to the files
// the swap moves in.
#pragma once

#include "download/unique_handle.h"
#include "update/run_paths.h"

#include <windows.h>

// What the clean-up must leave in the work folder: the copy of the previous
// updater stays when a pending rename at reboot is all that can bring the
// updater back.
struct SwapOutcome {
    bool keepPreviousCopy = false;
};

// The swap of the updater (I) by the new one (N), steps and order in
// swap::NextStep. I is never overwritten while the only copy of its bytes is
// I itself (P, a copy, is made first), the checksum file goes in only once
// N is in place, and a failure before N is in place leaves the installation
// folder as it was. Fills in the swap's paths in p.
SwapOutcome SwapUpdater(RunPaths& p, DWORD installedVersion);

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
    // Takes the access list of the file at path; false when it cannot.
    bool Read(const wchar_t* path) noexcept;
    // Gives the file at path the list taken; false without one, or when the
    // system refuses.
    bool ApplyTo(wchar_t* path) const noexcept;

private:
    UniqueSecurityDescriptor descriptor_;
    PACL dacl_ = nullptr;  // inside descriptor_
    bool protected_ = false;
    bool read_ = false;
};

// Once the new updater is in place, it, its checksum file and .old get the
// access list the installed updater had.
void GiveInstalledAccess(RunPaths& p, const InstalledAccess& access) noexcept;
