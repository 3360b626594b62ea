# Test programs in the Windows cross build, run under Wine. Included from
# tests/CMakeLists.txt after GoogleTest (cross_gtest.cmake).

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
