# mark_run_from_swap(TARGET): after each link of the Windows executable TARGET, sets
# IMAGE_FILE_NET_RUN_FROM_SWAP and IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP in its COFF header
# (what Microsoft's linker does with /SWAPRUN:NET,CD; GNU ld has no such option). Windows then
# runs the program from a copy in the page file when it is started from a share or a
# removable drive, and the medium going away can no longer fault a page of its code.
#
# The marking tool (tools/run_from_swap) runs on the building machine: in a cross build it is
# compiled there with the machine's own C compiler.
include_guard(GLOBAL)

set(_swaprun_source "${PROJECT_SOURCE_DIR}/tools/run_from_swap/mark_run_from_swap.c")
if(CMAKE_CROSSCOMPILING)
  find_program(SETUP_HOST_CC NAMES cc gcc clang
               DOC "The building machine's C compiler, for the tools the build runs")
  if(NOT SETUP_HOST_CC)
    message(FATAL_ERROR "no C compiler for the building machine (cc): the stub can't be marked")
  endif()
  set(_swaprun_tool "${CMAKE_BINARY_DIR}/host-tools/mark-run-from-swap")
  add_custom_command(OUTPUT "${_swaprun_tool}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/host-tools"
    COMMAND "${SETUP_HOST_CC}" -O2 -std=c99 -o "${_swaprun_tool}" "${_swaprun_source}"
    DEPENDS "${_swaprun_source}"
    COMMENT "Building the run-from-swap marker for this machine"
    VERBATIM)
  add_custom_target(mark_run_from_swap_tool DEPENDS "${_swaprun_tool}")
  set(SETUP_MARK_RUN_FROM_SWAP "${_swaprun_tool}")
else()
  add_executable(mark-run-from-swap "${_swaprun_source}")
  add_custom_target(mark_run_from_swap_tool DEPENDS mark-run-from-swap)
  set(SETUP_MARK_RUN_FROM_SWAP "$<TARGET_FILE:mark-run-from-swap>")
endif()

function(mark_run_from_swap target)
  add_dependencies(${target} mark_run_from_swap_tool)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${SETUP_MARK_RUN_FROM_SWAP}" "$<TARGET_FILE:${target}>"
    VERBATIM)
endfunction()
