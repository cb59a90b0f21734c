// The image's entry point, linked into the shipped program only: the error
// mode and the abnormal-end handlers are in place before the C runtime
// starts, before any static constructor runs (the download context's looks
// at the search path, where a drive without a medium would otherwise ask
// the user) and before wWinMain.
#include "update/process_guard.h"

// The runtime's own entry, which initialises the C runtime, runs the static
// constructors and calls wWinMain.
extern "C" int WinMainCRTStartup();

// Named by the link (-e); cdecl, without arguments, like the entry it calls.
extern "C" int QuarnEntry() {
    KeepDialogsAway();
    return WinMainCRTStartup();
}
