// Unpacks "20150209.cab" with the system's File Decompression Interface
// (Cabinet.dll from the system folder, by ordinal). Every file lands below the destination folder
// under its stored name; a name that would land anywhere else, or be written
// through a link, ends the extraction.
#pragma once

// 0; 6 no FDI context (Cabinet.dll not bound, or no context created); 13 extraction failed (a refused name or subfolder, a
// failed open or write, a damaged or spanned cabinet); 111 no room for the
// backslash; otherwise the GetLastError of a failed UTF-8 conversion of an
// argument. Never raises.
int ExtractCabinet(const wchar_t* cabinetFolder, const wchar_t* destinationFolder);
