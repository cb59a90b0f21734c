// Linked into the shipped program only (not into tests or tools): smaller
// replacements for the parts of the C++ runtime that a program without a
// console and without std::exception handlers never benefits from.
//
// The default terminate handler names the uncaught exception's type on
// standard error, which drags in the C++ name demangler; nobody sees
// standard error of a GUI program, so ending at once is the same outcome.
// It ends with the program's code and without the runtime's abort(), whose
// message is a modal box in a program without a console.
//
// abort() itself, which the runtime support libraries call when unwinding
// fails, resolves to the definition here rather than to the system
// runtime's: the same end, with no box. (The runtime's own abort raises
// SIGABRT, which KeepDialogsAway catches, but an older system runtime shows
// its box before raising the signal.)
//
// The runtime's std::__throw_* helpers live in one object together with the
// constructors of every standard exception, and those pull in a second,
// reference-counted string implementation and more. The program handles
// std::bad_alloc at every level (each transport turns it into its "no
// memory" failure, and the run still cleans up and returns 995), so every
// helper raises that one: whatever the library refuses (a length past its
// limit, an index out of range) then fails the step that asked, and the run
// ends through its clean-up rather than in std::terminate.
#include "update/process_guard.h"

#include <new>

extern "C" void abort() { EndProcessAborted(); }

namespace __gnu_cxx {
void __verbose_terminate_handler() { EndProcessAborted(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_alloc(); }
void __throw_bad_exception() { throw bad_alloc(); }
void __throw_bad_typeid() { throw bad_alloc(); }
void __throw_domain_error(const char*) { throw bad_alloc(); }
void __throw_invalid_argument(const char*) { throw bad_alloc(); }
void __throw_length_error(const char*) { throw bad_alloc(); }
void __throw_logic_error(const char*) { throw bad_alloc(); }
void __throw_out_of_range(const char*) { throw bad_alloc(); }
void __throw_out_of_range_fmt(const char*, ...) { throw bad_alloc(); }
void __throw_overflow_error(const char*) { throw bad_alloc(); }
void __throw_range_error(const char*) { throw bad_alloc(); }
void __throw_runtime_error(const char*) { throw bad_alloc(); }
void __throw_underflow_error(const char*) { throw bad_alloc(); }
}  // namespace std
