# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (packages
# g++-mingw-w64-x86-64 and, to run the results, wine64 and wine):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake
# (the platform layer's tests); the whole program: scripts/build-windows.sh.
#
# The posix variants of the compilers: the default ones use the win32 thread
# model, which lacks std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_target}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_target}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# VANTREL_MINGW_SHARED_RUNTIME, set before this file is read, is for the Windows
# package: its Qt and OpenCV DLLs and its programs share the C++ runtime's DLLs
# (two runtimes in one process keep two sets of its state), and nothing of it
# runs during the build. scripts/windows-deps.sh writes such a toolchain into
# its prefix.
if(NOT VANTREL_MINGW_SHARED_RUNTIME)
  # Programs that need no mingw DLLs beside them (the C++ runtime, winpthreads).
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

  # Programs built here run through Wine (CTest, and try_run).
  find_program(VANTREL_WINE wine)
  if(VANTREL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTREL_WINE})
  endif()
endif()
