# Run after a test program links (see GTestSuites.cmake): lists its suites
# and writes the CTest file that runs each suite in one process.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# Suite lines are flush left and end in '.', optionally followed by
# "  # TypeParam = ..."; case lines are indented. Brackets and semicolons in
# parameter texts would confuse CMake's lists, and only names are needed.
string(REGEX REPLACE "[][;]" "_" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("cases_${suite}" "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
macro(add_one name filter count)
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${TEST_TIMEOUT} COST ${count})\n")
endmacro()
foreach(suite IN LISTS suites)
  list(LENGTH "cases_${suite}" count)
  if(suite IN_LIST CASE_PER_PROCESS)
    foreach(case IN LISTS "cases_${suite}")
      add_one("${suite}.${case}" "${suite}.${case}" 1)
    endforeach()
  else()
    # Larger suites start first (COST), so a short one, not a long one,
    # is the last to finish on a machine with few cores.
    add_one("${suite}" "${suite}.*" ${count})
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
