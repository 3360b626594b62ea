# Test programs in the Windows cross build. Included from tests/CMakeLists.txt
# in place of find_package(GTest) when building for Windows on Linux.

# Debian's GoogleTest libraries are for the build machine; build it from
# Debian's source package for the target instead.
set(QUORVEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${QUORVEL_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QUORVEL_GTEST_SOURCE_DIR} (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUORVEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# The test programs are Windows executables: listing their cases would mean
# starting Wine once per case. Each program runs whole under Wine instead, as
# one CTest test, with the cases reported in its output.
set(QUORVEL_WINE_CHECK ${CMAKE_CURRENT_LIST_DIR}/wine_check.py)
set(QUORVEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
function(gtest_discover_tests target)
  add_test(NAME wine.${target}
    COMMAND ${QUORVEL_PYTHON3} ${QUORVEL_WINE_CHECK} --prefix ${QUORVEL_WINE_PREFIX}
            program $<TARGET_FILE:${target}>)
  set_tests_properties(wine.${target} PROPERTIES LABELS wine TIMEOUT 900)
endfunction()
