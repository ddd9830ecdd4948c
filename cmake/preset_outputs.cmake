# What one build takes from another's: every preset builds into build/<preset>
# (CMakePresets.json), so the native mksetup and the two stubs are found there, named once.
set(SETUP_PRESET_ROOT "${PROJECT_SOURCE_DIR}/build")
set(SETUP_NATIVE_MKSETUP_PATH "${SETUP_PRESET_ROOT}/native/tools/mksetup/mksetup")
set(SETUP_STUB32_PATH "${SETUP_PRESET_ROOT}/win32/src/app/setup-stub.exe")
set(SETUP_STUB64_PATH "${SETUP_PRESET_ROOT}/win64/src/app/setup-stub.exe")
