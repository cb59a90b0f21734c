// Linked into the shipped program only (not into tests or tools): smaller
// replacements for the parts of the C++ runtime that a program without a
// console and without std::exception handlers never benefits from.
//
// The default terminate handler names the uncaught exception's type on
// standard error, which drags in the C++ name demangler; nobody sees
// standard error of a GUI program, so ending at once is the same outcome.
//
// The runtime's std::__throw_* helpers live in one object together with the
// constructors of every standard exception, and those pull in a second,
// reference-counted string implementation and more. The program catches
// only std::bad_alloc (and its own DWORD and UserAbort); every other
// standard exception would reach std::terminate uncaught, which ends the
// process without unwinding. These definitions end it the same way, and
// keep throwing the two allocation failures that the transports do catch.
#include <cstdlib>
#include <new>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { std::abort(); }
void __throw_bad_exception() { std::abort(); }
void __throw_bad_typeid() { std::abort(); }
void __throw_domain_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_overflow_error(const char*) { std::abort(); }
void __throw_range_error(const char*) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
void __throw_underflow_error(const char*) { std::abort(); }
}  // namespace std
