// The rule on names stored in a cabinet: which ones may become a file below
// the destination folder, where the full path the system makes of one must
// lie, and the name its data is written under until it is complete. Pure,
// the stored name judged on UTF-16 text (the form Windows opens), so that it
// judges exactly what will be opened; cabinet.cpp converts the stored bytes
// strictly, judges them with these rules and opens what they allow. Never
// raises.
#pragma once

#include <string_view>

namespace cabinet_name {

// True when name, taken relative to the destination folder, names an
// ordinary file directly in it: "\" and "/" separate components, and every
// component before the last must be "." (the extraction never makes or
// enters a subfolder). Refused are an empty name or component, a rooted, UNC
// or device path ("\x", "\\server\x", "\\?\C:\x"), any folder part
// ("sub\x"), any ":" (drive, stream), control characters and the characters
// <>"|?*, a last component of only dots and blanks, and the reserved device
// names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with a digit, the
// superscripts 1 to 3 included), whatever follows their first dot.
bool IsSafeCabinetName(std::u16string_view name);

// True when a name that IsSafeCabinetName accepts would land on a file the
// update run itself holds or makes in its work folder (the downloaded
// cabinet, the download's partial file, the copy of the previous updater):
// the last component compared the way Windows matches names, ASCII case
// ignored and trailing dots and blanks dropped.
bool IsRunOwnName(std::u16string_view name);

// Whether full, the full path the system made of the destination and an
// accepted name, names an entry directly in destination (a full path without
// a trailing backslash): the destination exactly, one backslash, then a
// name with no further backslash. Whatever IsSafeCabinetName let through
// must still pass this.
bool LandsDirectlyIn(std::wstring_view full, std::wstring_view destination);

// A file's data goes to a new file beside its final name, moved onto that
// name once complete: the final name with its last unit replaced by this
// one ('~', or '_' where the last unit is '~'), as long as the final name
// (a path that fits keeps fitting) and never equal to it.
constexpr wchar_t PartNameLastUnit(wchar_t last) { return last == L'~' ? L'_' : L'~'; }

}  // namespace cabinet_name
