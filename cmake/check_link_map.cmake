# Run after the shipped program is linked: fails the build when the link map
# shows that the library's whole explicit instantiation of std::string or
# std::wstring was pulled in again (cmake/own_string_members.h keeps it out;
# a toolchain that stops honouring it shows here first).
#   cmake -DMAP=<link map> -P check_link_map.cmake
file(STRINGS "${MAP}" pulled REGEX "[(]w?string-inst[.]o[)]")
if(pulled)
  list(GET pulled 0 first)
  message(FATAL_ERROR "the shipped program links the library's string "
    "instantiation again (${first}): see cmake/own_string_members.h")
endif()
