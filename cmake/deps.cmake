# Third-party libraries as imported targets, the same names on every build:
#   deps::crypto   OpenSSL's libcrypto (the stub calls MD5_Init/Update/Final only)
#   deps::minizip  minizip (unzip, zip) over zlib
#   deps::lzma     liblzma (xz), the solid payload's codec
#   ZLIB::ZLIB
if(NOT WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # as the others below
endif()
find_package(ZLIB REQUIRED)

if(WIN32)
  set(_deps "${MKSETUP_WIN_DEPS}")
  if(NOT EXISTS "${_deps}/lib/libcrypto.a")
    message(FATAL_ERROR "Windows dependencies missing in ${_deps}: run scripts/setup")
  endif()
  add_library(deps::crypto STATIC IMPORTED GLOBAL)
  set_target_properties(deps::crypto PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
  add_library(deps::minizip STATIC IMPORTED GLOBAL)
  set_target_properties(deps::minizip PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/libminizip.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  # Until scripts/build-win-deps makes liblzma, mksetup.exe is built without the solid form.
  if(NOT TARGET deps::lzma AND EXISTS "${_deps}/lib/liblzma.a")
    add_library(deps::lzma STATIC IMPORTED GLOBAL)
    set_target_properties(deps::lzma PROPERTIES
      IMPORTED_LOCATION "${_deps}/lib/liblzma.a"
      INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
      INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
  endif()
else()
  # Linked in statically: a run of mksetup is short, and resolving a few thousand symbols of
  # the shared libraries at each start would be a good part of the time of a small one.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(deps::crypto INTERFACE IMPORTED GLOBAL)
  set_target_properties(deps::crypto PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  add_library(deps::minizip INTERFACE IMPORTED GLOBAL)
  # Headers are included as <minizip/unzip.h> on every build.
  find_library(MINIZIP_STATIC libminizip.a)
  if(MINIZIP_STATIC)
    set_target_properties(deps::minizip PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${MINIZIP_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${MINIZIP_STATIC};ZLIB::ZLIB")
  else()
    set_target_properties(deps::minizip PROPERTIES
      INTERFACE_LINK_LIBRARIES "PkgConfig::MINIZIP;ZLIB::ZLIB")
  endif()
endif()
if(NOT WIN32 AND NOT TARGET deps::lzma)
  # Static, as the others: liblzma-dev's archive (its encoder runs threads).
  find_package(Threads REQUIRED)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
  add_library(deps::lzma INTERFACE IMPORTED GLOBAL)
  find_library(LZMA_STATIC liblzma.a)
  if(LZMA_STATIC)
    set_target_properties(deps::lzma PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${LZMA_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${LZMA_STATIC};Threads::Threads")
  else()
    set_target_properties(deps::lzma PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::LZMA)
  endif()
endif()
