# Shared part of the mingw-w64 cross toolchains. The including file sets
# NUVRA_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
#
# NUVRA_MINGW_DEPS (cache variable or environment variable) names the folder
# that scripts/build-mingw-deps.sh filled; its <triplet> prefix is searched for
# libraries and its pkg-config files are the only ones pkg-config sees.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model has the whole C++ thread library; -static links its
# runtime into the program.
set(CMAKE_C_COMPILER ${NUVRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NUVRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NUVRA_MINGW_TRIPLET}-windres)

if(NOT NUVRA_MINGW_DEPS AND DEFINED ENV{NUVRA_MINGW_DEPS})
  set(NUVRA_MINGW_DEPS "$ENV{NUVRA_MINGW_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NUVRA_MINGW_DEPS NUVRA_MINGW_TRIPLET)

set(CMAKE_FIND_ROOT_PATH /usr/${NUVRA_MINGW_TRIPLET})
if(NUVRA_MINGW_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${NUVRA_MINGW_DEPS}/${NUVRA_MINGW_TRIPLET})
  set(ENV{PKG_CONFIG_LIBDIR} ${NUVRA_MINGW_DEPS}/${NUVRA_MINGW_TRIPLET}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${NUVRA_MINGW_TRIPLET}/lib/pkgconfig)
endif()
# Keep the host's pkg-config paths out.
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
