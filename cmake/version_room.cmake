# setup_version_room(FOLDER): writes FOLDER/version_room.bin, the reserve that the stub's
# resources carry for the version texts of the installers made from it (src/app/setup_stub.rc,
# tools/mksetup/building/version_resource.h). 4 KiB hold every text at its longest.
function(setup_version_room folder)
  string(REPEAT "." 4096 room)
  file(CONFIGURE OUTPUT ${folder}/version_room.bin CONTENT "${room}")
endfunction()
