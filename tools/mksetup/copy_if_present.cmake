# cmake -DSOURCE=... -DDESTINATION=... -P copy_if_present.cmake: copies when SOURCE exists.
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}" ONLY_IF_DIFFERENT)
endif()
