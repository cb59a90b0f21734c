// The run's work folder in the installation folder: made afresh with an
// access list of its own, held open while the run works in it, checked
// before each step that works in it by path, and emptied and removed at the
// end. A link in its place, or inside a folder left there, is never written,
// emptied or deleted through.
#pragma once

#include "download/unique_handle.h"

#include <windows.h>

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

// The identity of the entry at path itself (a link is not followed).
FileIdentity IdentityAt(const wchar_t* path);

// The work folder while the run holds it: the handle that keeps it in place
// and the identity it had when the run made it.
struct HeldFolder {
    UniqueHandle handle;
    FileIdentity identity;
};

// Opens the work folder itself and holds it for the run; an empty handle
// when the path is no plain folder (see work_folder.cpp).
HeldFolder OpenWorkFolder(const wchar_t* path);

// Whether the path still leads to the folder the run made and holds: every
// step that works in it by path checks this first.
bool StillHeld(const wchar_t* path, const HeldFolder& held);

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
    // False when the system refuses any part of it.
    bool Build() noexcept;
    SECURITY_ATTRIBUTES* Get() noexcept { return &attributes_; }

private:
    UniqueSid admins_;
    UniqueSid system_;
    // Room for the list header and two entries of the largest possible SID.
    DWORD acl_[64] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
};

enum class WorkFolderState { kCreated, kRefused };

// Creates the work folder at path (in the installation folder) afresh with
// the access list in security; see work_folder.cpp for what is found there.
WorkFolderState CreateWorkFolder(const wchar_t* path, const wchar_t* installation, SECURITY_ATTRIBUTES* security);

// Deletes the files directly inside `folder` but the one named `keep` (may
// be null); subfolders are not entered. Never raises.
void DeleteFolderFiles(const wchar_t* folder, const wchar_t* keep = nullptr) noexcept;

// The end of the run: the folder is emptied, but for the file named `keep`
// (may be null), and removed, only while it is still the folder the run made
// and holds. Never raises.
void RemoveWorkFolder(const wchar_t* workFolder, HeldFolder& held, const wchar_t* keep) noexcept;
