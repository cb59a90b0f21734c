// Force-included into every translation unit of the Windows build.
//
// libstdc++ declares std::string and std::wstring as explicitly instantiated
// in the library (extern template), so every member the program calls is
// taken from the library's string-inst.o and wstring-inst.o, and a static
// link then keeps each of those objects whole: about 68 KB of members the
// program never calls. The library's own special value -1 turns off only
// those two declarations (it is what the library's assertion mode sets), so
// the compiler instantiates just the members in use. The value must be set
// after <bits/c++config.h> has defined it, which is why this is a header and
// not a -D flag. The build checks the shipped program's link map for the two
// objects, so a toolchain that stops honouring this fails the build.
#pragma once
#ifdef __cplusplus
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
#endif
