set(MKSETUP_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The shipping 32-bit build runs here under Wine's 32-bit loader, where the kernel runs
# 32-bit programs (tests/CMakeLists.txt asks): ctest starts its programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --32)
