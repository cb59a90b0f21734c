// The rule on names stored in a cabinet: which ones may become a file below
// the destination folder. Pure, on UTF-16 text (the form Windows opens), so
// that it judges exactly what will be opened; cabinet.cpp converts the
// stored bytes strictly and then also checks the full path's containment.
// Never raises.
#pragma once

#include <string_view>

namespace cabinet_name {

// True when name, taken relative to the destination folder, stays below it
// and names an ordinary file: "\" and "/" separate folders; refused are an
// empty name or component, a rooted, UNC or device path ("\x", "\\server\x",
// "\\?\C:\x"), any ":" (drive, stream), control characters and the
// characters <>"|?*, components of only dots and blanks except "." (which
// may not be the last), and the
// reserved device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT
// with a digit, the superscripts 1 to 3 included), whatever follows their
// first dot.
bool IsSafeCabinetName(std::u16string_view name);

}  // namespace cabinet_name
