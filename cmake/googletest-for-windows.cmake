# GoogleTest for the tests built for Windows: Debian's googletest sources built
# with the cross compiler (and its C++ runtime) when cross-compiling on Linux,
# the installed package on Windows itself.
include_guard(GLOBAL)
if(CMAKE_CROSSCOMPILING)
  set(VANTREL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VANTREL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
