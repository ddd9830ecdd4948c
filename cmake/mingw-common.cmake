# Shared part of the two MinGW toolchains; MKSETUP_TRIPLET is set by the caller.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MKSETUP_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MKSETUP_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MKSETUP_TRIPLET}-windres)
set(CMAKE_AR ${MKSETUP_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MKSETUP_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${MKSETUP_TRIPLET}-strip CACHE FILEPATH "")

# Windows builds of minizip and libcrypto come from scripts/build-win-deps.
if(DEFINED ENV{MKSETUP_DEPS})
  set(MKSETUP_DEPS_ROOT "$ENV{MKSETUP_DEPS}")
else()
  set(MKSETUP_DEPS_ROOT "/var/cache/mksetup-deps")
endif()
set(MKSETUP_WIN_DEPS "${MKSETUP_DEPS_ROOT}/${MKSETUP_TRIPLET}/current")

set(CMAKE_FIND_ROOT_PATH /usr/${MKSETUP_TRIPLET} ${MKSETUP_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the executables depend on system DLLs and nothing else.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# ".dll.a" also ends in ".a": name the static zlib outright.
set(ZLIB_LIBRARY /usr/${MKSETUP_TRIPLET}/lib/libz.a CACHE FILEPATH "static zlib")
set(ZLIB_INCLUDE_DIR /usr/${MKSETUP_TRIPLET}/include CACHE PATH "zlib headers")
