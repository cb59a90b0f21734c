// Binding a system DLL's exports at run time, for the DLLs that are no
// KnownDLLs (cabinet, version, wintrust, crypt32): imported statically, the
// loader would look for them in the program's own folder first, typically a
// download folder, before any of our code runs. Loaded by full path from the
// system folder (LoadSystemLibrary); used by the probes and the extraction.
#pragma once

#include "download/unique_handle.h"
#include "transport/wininet/offline_probe.h"

// One export (by name, or by ordinal through MAKEINTRESOURCEA) into its typed
// slot; false with GetProcAddress's last error when it is missing.
template <typename Fn>
bool BindExport(HMODULE module, const char* export_, Fn& slot) {
    FARPROC proc = GetProcAddress(module, export_);
    if (!proc) return false;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
    return true;
}
