# Native build of the rules files (src/**/*_rules.cpp): the pure functions
# that decide, built with the machine's own compiler, with AddressSanitizer
# and UndefinedBehaviorSanitizer, for the unit tables under tests/native and
# the libFuzzer targets under tests/fuzz. The same files are built unchanged
# into the Windows program.
enable_testing()

set(QUARN_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(QUARN_HOST_WARNINGS -Wall -Wextra -Werror)
add_compile_options(-g -O1)

file(GLOB_RECURSE QUARN_RULES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*_rules.cpp)
file(GLOB_RECURSE QUARN_RULES_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*_rules.h)

function(quarn_rules_library name)
  add_library(${name} STATIC ${QUARN_RULES_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QUARN_HOST_WARNINGS} PUBLIC ${ARGN})
  target_link_options(${name} PUBLIC ${ARGN})
endfunction()
quarn_rules_library(quarn_rules ${QUARN_SANITIZE})

# Unit tables: one GoogleTest program per tests/native/*_test.cpp.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
file(GLOB QUARN_NATIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*_test.cpp)

# Every rules header, included together in one translation unit that sees
# no Windows include path: it compiles only while none of them needs one.
set(QUARN_HEADERS_TU ${CMAKE_BINARY_DIR}/rules_headers_test.cpp)
set(QUARN_HEADERS_TEXT "// Generated: every rules header, with no Windows header reachable.\n")
foreach(header ${QUARN_RULES_HEADERS} ${CMAKE_SOURCE_DIR}/src/download/vocabulary.h)
  string(APPEND QUARN_HEADERS_TEXT "#include \"${header}\"\n")
endforeach()
string(APPEND QUARN_HEADERS_TEXT [=[
#include <gtest/gtest.h>
#if defined(_WINDOWS_) || defined(_WINDOWS_H) || defined(_WIN32)
#error "a rules header pulled in Windows"
#endif
TEST(RulesHeaders, CompileWithoutWindows) { SUCCEED(); }
]=])
file(GENERATE OUTPUT ${QUARN_HEADERS_TU} CONTENT "${QUARN_HEADERS_TEXT}")
list(APPEND QUARN_NATIVE_TESTS ${QUARN_HEADERS_TU})

foreach(src ${QUARN_NATIVE_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE ${QUARN_HOST_WARNINGS})
  target_link_libraries(${name} PRIVATE quarn_rules GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUARN_SOURCE="${CMAKE_SOURCE_DIR}")
  add_test(NAME native_${name} COMMAND ${name})
  set_tests_properties(native_${name} PROPERTIES TIMEOUT 120)
endforeach()

# Fuzz targets: tests/fuzz/<name>_fuzz.cpp, each with its corpus in
# tests/fuzz/corpus/<name>/, run by scripts/fuzz. libFuzzer needs clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  quarn_rules_library(quarn_rules_fuzz -fsanitize=fuzzer-no-link ${QUARN_SANITIZE})
  file(GLOB QUARN_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${QUARN_FUZZ_TARGETS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_compile_options(${name} PRIVATE ${QUARN_HOST_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE quarn_rules_fuzz)
  endforeach()
endif()
