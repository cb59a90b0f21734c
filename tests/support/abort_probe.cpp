// Test program: the shipped program's entry point and runtime pieces under a
// wWinMain that ends the way its argument asks, so that a test can see how
// the program ends when something aborts.
//
//   abort_probe mode|abort|terminate|noexcept|signal|fault
//
// "mode" prints "MODE static=0x.. main=0x..", the error mode a static
// constructor and wWinMain found, and returns 0. The others print "STARTED"
// and end abnormally; returning 3 means the request did not end anything.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string_view>

namespace {

UINT ReadErrorMode() {
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    return mode;
}

// Runs with the other static constructors, before wWinMain.
const UINT staticMode = ReadErrorMode();

void Throws() { throw std::runtime_error("nobody catches this"); }

void CannotThrow() noexcept { Throws(); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    std::wstring_view how = commandLine;
    if (how == L"mode") {
        std::printf("MODE static=0x%X main=0x%X\n", staticMode, ReadErrorMode());
        return 0;
    }
    std::printf("STARTED\n");
    std::fflush(stdout);
    if (how == L"abort") std::abort();
    if (how == L"terminate") Throws();
    if (how == L"noexcept") CannotThrow();
    if (how == L"signal") std::raise(SIGABRT);
    if (how == L"fault") *static_cast<volatile int*>(nullptr) = 1;
    return 3;
}
