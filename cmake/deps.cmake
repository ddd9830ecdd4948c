# Third-party libraries as imported targets, the same names on every build:
#   deps::crypto   OpenSSL's libcrypto (the stub calls MD5_Init/Update/Final only)
#   deps::minizip  minizip (unzip, zip) over zlib
#   deps::lzma     liblzma (xz), for the solid payload: decoder in the stub, encoder in mksetup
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
  if(NOT EXISTS "${_deps}/lib/liblzma.a")
    message(FATAL_ERROR "liblzma missing in ${_deps}: run scripts/build-win-deps")
  endif()
  add_library(deps::lzma STATIC IMPORTED GLOBAL)
  set_target_properties(deps::lzma PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/liblzma.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
else()
  # Linked in statically: a run of mksetup is short, and resolving a few thousand symbols of
  # the shared libraries at each start would be a good part of the time of a small one.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(deps::crypto INTERFACE IMPORTED GLOBAL)
  set_target_properties(deps::crypto PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  # minizip from Debian's source with its zip64 fault on 64-bit Linux mended
  # (scripts/build-win-deps), beside the Windows builds.
  if(DEFINED ENV{MKSETUP_DEPS})
    set(_deps_root "$ENV{MKSETUP_DEPS}")
  else()
    set(_deps_root "/var/cache/mksetup-deps")
  endif()
  # Debian's multiarch name, as `gcc -dumpmachine` gives it to the script (also for clang).
  set(_machine "${CMAKE_LIBRARY_ARCHITECTURE}")
  if(NOT _machine)
    execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE _machine
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(_native_deps "${_deps_root}/${_machine}/current")
  if(NOT EXISTS "${_native_deps}/lib/libminizip.a")
    message(FATAL_ERROR "minizip missing in ${_native_deps}: run scripts/setup")
  endif()
  # The version mksetup --version reports: Debian's package, whose source it is built from.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED minizip)
  add_library(deps::minizip STATIC IMPORTED GLOBAL)
  # Headers are included as <minizip/unzip.h> on every build.
  set_target_properties(deps::minizip PROPERTIES
    IMPORTED_LOCATION "${_native_deps}/lib/libminizip.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_native_deps}/include"
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  find_package(Threads REQUIRED)  # liblzma decodes blocks on threads of its own
  find_library(LZMA_STATIC liblzma.a)
  find_path(LZMA_INCLUDE_DIR lzma.h)
  if(NOT LZMA_STATIC OR NOT LZMA_INCLUDE_DIR)
    message(FATAL_ERROR "liblzma (static) missing: run scripts/setup")
  endif()
  add_library(deps::lzma INTERFACE IMPORTED GLOBAL)
  set_target_properties(deps::lzma PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${LZMA_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${LZMA_STATIC};Threads::Threads")
endif()
