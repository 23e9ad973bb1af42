# Cross build for 64-bit Windows with Debian's MinGW-w64 (the -posix flavour: std::thread needs its threads).
# Executables are linked statically so that they run with no runtime DLL beside them; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZB_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZB_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree only; the host's would not link.
set(CMAKE_FIND_ROOT_PATH /usr/${ZB_MINGW_TRIPLET})
# The libraries built from Debian's sources for this target (scripts/windows-libs.sh).
if(ZB_WINDOWS_LIBS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZB_WINDOWS_LIBS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Unicode entry points and Windows 8 (the process attribute list and the pipe server's process id need Vista+).
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0602 WINVER=0x0602 NOMINMAX)

find_program(ZB_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZB_WINE})
