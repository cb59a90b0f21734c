// Rules for the list of file operations pending until the next reboot (the
// registry's REG_MULTI_SZ of source/target pairs): taking back one rename
// that the swap of the updater registered as a safety net, and the form of
// the installation folder that paths are built from. Pure functions on
// text, no platform header; used by the update run, built natively for tests
// and fuzzing. Only std::bad_alloc is ever raised.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace swap {

// The list in its stored form: pairs of zero-terminated strings, a source
// ("\??\" and a path) and a target (empty for a deletion, "!" before the
// "\??\" for a rename that replaces), the whole closed by one more zero. A
// source that is empty, or the end of the data, ends the list, as it does for
// the system that carries it out.
struct PendingEdit {
    bool changed = false;  // some pair was taken out
    bool empty = false;    // no pair is left: the value can go
    std::wstring list;     // the remaining pairs, stored form (when changed)
};

// Takes out every pair that renames `source` to `target` without replacing
// (both paths compared as the system stores them, "\??\" first, ASCII case
// ignored). Pairs of anyone else stay as they were, in their order; the
// list is never read past `stored`.
PendingEdit WithoutPendingRename(std::wstring_view stored, std::wstring_view source,
                                 std::wstring_view target);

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
