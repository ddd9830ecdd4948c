# `cmake --install BUILD --prefix PREFIX` of the native build:
#   PREFIX/bin/mksetup
#   PREFIX/share/mksetup/setup-stub.exe       the i686 stub, the one to ship
#   PREFIX/share/mksetup/setup-stub-x64.exe   the x86_64 stub
#   PREFIX/share/doc/mksetup/                 copyright notes and licence texts
# mksetup looks for setup-stub.exe in ../share/mksetup beside its own folder.
#
# The stubs come from the Windows builds (presets win32 and win64). Their paths are cache
# variables; MKSETUP_STUB32 and MKSETUP_STUB64 in the environment of `cmake --install` take
# precedence (stubs built elsewhere, say by another job of a pipeline). A stub that is
# missing is left out with a warning.
include(GNUInstallDirs)

set(MKSETUP_STUB32 "${SETUP_STUB32_PATH}" CACHE FILEPATH
    "The i686 stub, installed as share/mksetup/setup-stub.exe")
set(MKSETUP_STUB64 "${SETUP_STUB64_PATH}" CACHE FILEPATH
    "The x86_64 stub, installed as share/mksetup/setup-stub-x64.exe")

install(TARGETS mksetup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(_stub IN ITEMS "MKSETUP_STUB32;setup-stub.exe;win32" "MKSETUP_STUB64;setup-stub-x64.exe;win64")
  list(GET _stub 0 _variable)
  list(GET _stub 1 _name)
  list(GET _stub 2 _preset)
  install(CODE "
    set(_from \"${${_variable}}\")
    if(DEFINED ENV{${_variable}})
      set(_from \"\$ENV{${_variable}}\")
    endif()
    if(EXISTS \"\${_from}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mksetup\"
           TYPE FILE RENAME \"${_name}\" FILES \"\${_from}\")
    else()
      message(WARNING \"${_name} not installed: \${_from} is missing (build it with \"
                      \"cmake --preset ${_preset} && cmake --build --preset ${_preset} \"
                      \"--target setup-stub, or name it with ${_variable})\")
    endif()")
endforeach()

# Licence texts of what mksetup and the stubs are made of, as Debian ships them: mksetup
# links zlib, minizip and OpenSSL's libcrypto statically and is built with CLI11 and toml++
# (header-only); the stubs link zlib, minizip, libcrypto and the mingw-w64 run-time.
set(_licence_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/mksetup")
set(_licences
  "zlib;/usr/share/doc/zlib1g/copyright"
  "minizip;/usr/share/doc/libminizip1/copyright"
  "openssl;/usr/share/doc/libssl3/copyright"
  "Apache-2.0;/usr/share/common-licenses/Apache-2.0"
  "cli11;/usr/share/doc/libcli11-dev/copyright"
  "tomlplusplus;/usr/share/doc/libtomlplusplus-dev/copyright"
  "mingw-w64;/usr/share/doc/mingw-w64-common/copyright")
foreach(_licence IN ITEMS "${PROJECT_NAME};${PROJECT_SOURCE_DIR}/LICENSE"
                          "${PROJECT_NAME};${PROJECT_SOURCE_DIR}/COPYING")
  list(GET _licence 1 _file)
  if(EXISTS "${_file}")
    list(PREPEND _licences "${_licence}")
  endif()
endforeach()
set(_listed "")
foreach(_licence IN LISTS _licences)
  # Each item arrived as "name;file" joined by the list: take them two at a time.
  if(NOT _name_pending)
    set(_name_pending "${_licence}")
    continue()
  endif()
  if(EXISTS "${_licence}")
    install(FILES "${_licence}" DESTINATION "${_licence_dir}/licences"
            RENAME "${_name_pending}.txt")
    string(APPEND _listed "  licences/${_name_pending}.txt\n")
  else()
    message(WARNING "licence text of ${_name_pending} not found at ${_licence}; not installed")
  endif()
  unset(_name_pending)
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${CMAKE_BINARY_DIR}/copyright" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/copyright" DESTINATION "${_licence_dir}")
