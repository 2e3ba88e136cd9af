# tw_add_gtest_suites(<target> [TIMEOUT <seconds>])
#
# Registers one CTest test per gtest suite of <target> rather than one per
# case: every case otherwise pays for a process start, the sanitizer
# runtime's set-up and the program's static initialisers, which cost more
# CPU than most cases themselves. A suite runs as `<target> --gtest_filter=
# <suite>.*`, so its name in CTest is the suite's own name and
# --output-on-failure shows gtest's report of the failing case.
#
# The suites are listed after each link (as gtest_discover_tests does), so
# new suites appear without re-running CMake. A suite whose cases need a
# process each is split back into cases: name it in the target's
# TW_GTEST_CASE_PER_PROCESS property (a list of suite names).
set(_TW_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake")

function(tw_add_gtest_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_tests.cmake"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_TIMEOUT=${arg_TIMEOUT}"
            -D "CASE_PER_PROCESS=$<TARGET_PROPERTY:${target},TW_GTEST_CASE_PER_PROCESS>"
            -D "CTEST_FILE=${base}_tests.cmake"
            -P "${_TW_GTEST_SUITES_SCRIPT}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_tests.cmake\")\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
