// The rule on names stored in a cabinet: which ones may become a file below
// the destination folder. Pure, on UTF-16 text (the form Windows opens), so
// that it judges exactly what will be opened; cabinet.cpp converts the
// stored bytes strictly and then also checks the full path's containment.
// Never raises.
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

}  // namespace cabinet_name
