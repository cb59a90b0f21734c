// Unpacks the update cabinet (update_names::kCabinet) with the system's File
// Decompression Interface (Cabinet.dll from the system folder, by ordinal).
// Every file lands directly in the destination folder under its stored name;
// no folder is ever made. A name with a folder part, one that would land
// anywhere else or be written through a link, and one the update run holds
// in its work folder end the extraction.
#pragma once

// 0; 6 no FDI context (Cabinet.dll not bound, or no context created); 13
// extraction failed (a refused name, a
// failed open or write, a damaged or spanned cabinet); 111 no room for the
// backslash; otherwise the GetLastError of a failed UTF-8 conversion of an
// argument. Never raises.
int ExtractCabinet(const wchar_t* cabinetFolder, const wchar_t* destinationFolder);
