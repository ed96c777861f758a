# The Wine suite: runs the built pkgmend.exe and the helper programs in Wine
# prefixes that the suite makes itself.
find_program(PKGMEND_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PKGMEND_PYTHON)
    find_program(PKGMEND_PYTHON NAMES python3 REQUIRED)
endif()
enable_testing()
add_test(NAME e2e COMMAND ${PKGMEND_PYTHON} ${CMAKE_SOURCE_DIR}/e2e/run.py)
set_tests_properties(e2e PROPERTIES
    TIMEOUT 1800
    ENVIRONMENT "PKGMEND_EXE=$<TARGET_FILE:pkgmend>;PKGMEND_QUALIFY=$<TARGET_FILE:pkgmend_qualify>;PKGMEND_HELPERS=${CMAKE_BINARY_DIR}/e2e/helpers;PKGMEND_SOURCE=${CMAKE_SOURCE_DIR};PKGMEND_E2E_WORK=${CMAKE_BINARY_DIR}/e2e-work;PKGMEND_E2E_ARTEFACTS=${CMAKE_BINARY_DIR}/e2e-artefacts")
