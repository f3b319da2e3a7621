# What both Windows toolchains share: mingw-w64 for RLF_MINGW_TRIPLE with posix
# threads (which GoogleTest needs). Programs run under wine through
# cmake/wine-run.in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${RLF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RLF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RLF_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${RLF_MINGW_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${RLF_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Without -static the posix runtime drags in libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
