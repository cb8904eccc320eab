# Test helpers: one GoogleTest program per folder, its cases registered with ctest.
if(ZV_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  # The main() of every test program sets up the environment the tests expect.
  add_library(zv_test_main STATIC ${CMAKE_SOURCE_DIR}/testing/test_main.cpp)
  target_link_libraries(zv_test_main PUBLIC GTest::gtest)
  target_compile_definitions(zv_test_main PRIVATE ZV_TEST_LOCPATH="${CMAKE_BINARY_DIR}/locales")
endif()

# zv_add_test_program(NAME name SOURCES ... LIBRARIES ...): one test program.
function(zv_add_test_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} zv_test_main GTest::gmock)
  zv_discover_tests(${ARG_NAME})
endfunction()

# zv_discover_tests(target): registers the program's cases with ctest once it is built
# (cmake/ZvDiscoverTests.cmake says how cases become ctest tests). A program not built
# yet shows as one failing test. A program whose target property ZV_TEST_COST is set
# (zv_test_cost) has its cases started before the others, so that a long case does not
# begin last and hold up the end of a parallel run.
set(ZV_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZvDiscoverTests.cmake)
function(zv_discover_tests target)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${ctest_file}
            -D TEST_COST=$<TARGET_PROPERTY:${target},ZV_TEST_COST>
            -P ${ZV_DISCOVER_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Locales for the date, time and number text tests, compiled into the build tree so the
# tests need no root and leave the machine's locales alone.
set(ZV_TEST_LOCPATH ${CMAKE_BINARY_DIR}/locales)
if(ZV_BUILD_TESTS)
  find_program(ZV_LOCALEDEF localedef)
  file(MAKE_DIRECTORY ${ZV_TEST_LOCPATH})
  foreach(loc en_US de_DE)
    if(ZV_LOCALEDEF AND NOT EXISTS ${ZV_TEST_LOCPATH}/${loc}.UTF-8/LC_TIME)
      execute_process(COMMAND ${ZV_LOCALEDEF} -i ${loc} -f UTF-8 ${ZV_TEST_LOCPATH}/${loc}.UTF-8
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    endif()
  endforeach()
endif()

# zv_add_test_folder(PREFIX prefix DIR dir LIBRARIES ... [DEPENDS target...]
#                    [DEFINITIONS NAME="value"...] [COST cost]): one test program per
# dir/*_test.cpp, named prefix_<file>, so each links only what it uses. DEPENDS are built
# before each program (programs and libraries the tests run or load), DEFINITIONS
# compiled into each; COST as zv_test_cost gives it.
function(zv_add_test_folder)
  cmake_parse_arguments(ARG "" "PREFIX;DIR;COST" "LIBRARIES;DEPENDS;DEFINITIONS" ${ARGN})
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${ARG_PREFIX}_${stem})
    zv_add_test_program(NAME ${target} SOURCES ${src} LIBRARIES ${ARG_LIBRARIES})
    if(ARG_DEPENDS)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
    if(ARG_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    endif()
    if(ARG_COST)
      zv_test_cost(${ARG_COST} ${target})
    endif()
  endforeach()
endfunction()

# Tests that read another program's embedded version find it here.
function(zv_test_uses_version_probe target)
  if(TARGET ${target} AND TARGET zv_version_probe)
    add_dependencies(${target} zv_version_probe)
    target_compile_definitions(${target} PRIVATE
      ZV_VERSION_PROBE_PATH="$<TARGET_FILE:zv_version_probe>")
  endif()
endfunction()

# zv_test_cost(cost target...): the test programs whose cases start first (higher first).
function(zv_test_cost cost)
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES ZV_TEST_COST ${cost})
    endif()
  endforeach()
endfunction()
