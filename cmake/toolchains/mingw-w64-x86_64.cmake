# Cross-builds for 64-bit Windows on Debian with its MinGW-w64 GCC (the POSIX
# thread model, whose std::thread and std::mutex the program uses), against
# the libraries that scripts/build-windows-deps built from Debian's sources.
#
# The libraries' prefix: HEIC_TO_JPG_MINGW_PREFIX (a cache variable or the
# environment), or else the one the script keeps in the user's cache.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HEIC_TO_JPG_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HEIC_TO_JPG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HEIC_TO_JPG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HEIC_TO_JPG_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${HEIC_TO_JPG_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${HEIC_TO_JPG_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${HEIC_TO_JPG_MINGW_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${HEIC_TO_JPG_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

if(NOT HEIC_TO_JPG_MINGW_PREFIX)
    if(DEFINED ENV{HEIC_TO_JPG_MINGW_PREFIX})
        set(HEIC_TO_JPG_MINGW_PREFIX "$ENV{HEIC_TO_JPG_MINGW_PREFIX}")
    elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(HEIC_TO_JPG_MINGW_PREFIX "$ENV{XDG_CACHE_HOME}/heic-to-jpg/mingw64/prefix")
    else()
        set(HEIC_TO_JPG_MINGW_PREFIX "$ENV{HOME}/.cache/heic-to-jpg/mingw64/prefix")
    endif()
endif()
set(HEIC_TO_JPG_MINGW_PREFIX "${HEIC_TO_JPG_MINGW_PREFIX}" CACHE PATH
    "The Windows libraries scripts/build-windows-deps built")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HEIC_TO_JPG_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${HEIC_TO_JPG_MINGW_PREFIX}" /usr/${HEIC_TO_JPG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${HEIC_TO_JPG_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's tools (moc, rcc, uic) run on the build machine: Debian's own Qt of the
# same version.
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
endif()
