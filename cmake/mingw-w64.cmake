# Cross-compiling for Windows x86-64 with Debian's mingw-w64, posix threads
# (std::thread and std::jthread need them). The libraries' prefixes come in
# CMAKE_PREFIX_PATH; only they and the cross compiler's own folder are searched,
# never the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_target}-g++-posix)
set(CMAKE_RC_COMPILER ${_target}-windres)
set(CMAKE_AR /usr/bin/${_target}-ar CACHE FILEPATH "ar")
set(CMAKE_RANLIB /usr/bin/${_target}-ranlib CACHE FILEPATH "ranlib")
set(PKG_CONFIG_EXECUTABLE /usr/bin/${_target}-pkg-config CACHE FILEPATH "pkg-config")
set(CMAKE_FIND_ROOT_PATH /usr/${_target} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
