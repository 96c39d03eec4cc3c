# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
# FW_WIN_DEPS names the prefix where scripts/setup_windows.sh installed the
# cross-built libraries (SDL2, liblzma, FLAC, zstd, libzip); it is searched
# before the compiler's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT FW_WIN_DEPS AND DEFINED ENV{FW_WIN_DEPS})
  set(FW_WIN_DEPS $ENV{FW_WIN_DEPS})
endif()
# Try-compile projects do not see the caller's cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FW_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH ${FW_WIN_DEPS} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib from libz-mingw-w64-dev, linked in rather than as zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
# pkg-config describes the cross-built libraries, never the Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "${FW_WIN_DEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
