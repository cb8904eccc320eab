# Run after a test program is built (cmake -P): lists its GoogleTest cases and writes the
# ctest file that registers them.
#
# Each plain case is a ctest test of its own. The rows of a table (every instance of one
# value-parameterized test, "Prefix/Suite.Test/row") run together in one ctest test named
# "Prefix/Suite.Test": a row is a few lines of data, and starting a sanitized process for
# each cost more than the rows themselves. A failing row is named in the test's output.
#
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, and TEST_COST (may be empty): the
# ctest COST of every test of the program.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Semicolons would split list items; GoogleTest names hold none, comments might.
string(REPLACE ";" "," listing "${listing}")
string(REGEX REPLACE "\r?\n" ";" lines "${listing}")

set(properties "WORKING_DIRECTORY \"${TEST_WORKING_DIR}\"")
if(NOT TEST_COST STREQUAL "")
  string(APPEND properties " COST ${TEST_COST}")
endif()

set(script "")
set(suite "")
set(tables "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(case "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_" OR case MATCHES "^DISABLED_")
      continue()
    endif()
    if(case MATCHES "^(.+)/[^/]+$")
      # A row of a table: its table is registered once.
      set(table "${suite}.${CMAKE_MATCH_1}")
      if(NOT table IN_LIST tables)
        list(APPEND tables "${table}")
        string(APPEND script
          "add_test([=[${table}]=] \"${TEST_EXECUTABLE}\" [=[--gtest_filter=${table}/*]=])\n"
          "set_tests_properties([=[${table}]=] PROPERTIES ${properties})\n")
      endif()
    else()
      set(name "${suite}.${case}")
      string(APPEND script
        "add_test([=[${name}]=] \"${TEST_EXECUTABLE}\" [=[--gtest_filter=${name}]=])\n"
        "set_tests_properties([=[${name}]=] PROPERTIES ${properties}"
        " SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n")
    endif()
  endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
