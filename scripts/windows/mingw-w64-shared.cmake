# Toolchain with which scripts/windows-deps.sh builds Qt and OpenCV for 64-bit Windows:
# Debian's mingw-w64 with the posix thread model (the win32 one lacks std::thread and
# std::mutex). Unlike cmake/mingw-w64-posix.cmake it links nothing with -static: the
# libraries are DLLs that share the C++ runtime's DLLs with the program.
#
# The script copies it into the prefix, and Qt's qt.toolchain.cmake loads that copy
# again for every project configured against the prefix, unless
# QT_CHAINLOAD_TOOLCHAIN_FILE names another toolchain.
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
