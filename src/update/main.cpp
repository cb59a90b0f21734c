// wWinMain of QuarnUpdaterRepair.exe: no window, no command line, one pass
// of the repair, exit code 995. The image's entry point (entry.cpp) runs
// first.
#include "update/update_run.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return RunUpdate();
}
