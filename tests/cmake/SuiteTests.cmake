# One ctest entry per GoogleTest suite: a process per suite instead of one per test, since most
# of a small test's time is the sanitized program's start and its leak check at exit. Suites
# whose names match ISOLATE keep one process per test (death tests, tests of process-wide state).
# The list is read from the program when ctest starts, whenever the program or these settings are
# newer than it.
#
#   vantu_add_suite_tests(TARGET <program> [ISOLATE <regex>] [LABELS <labels>] [TIMEOUT <s>]
#                         [COST <n>] [LONG <regex>])
# COST orders a run that has no timings yet: higher costs start first; entries matching LONG (the
# few that take most of a minute) start before all others, so none of them is left for the end.
#
# Every entry shares one folder of Mesa's compiled shaders, <build>/mesa-shader-cache.
#
# Each entry writes its GoogleTest report to <build>/test-reports/, which tools/test sums up.
set(VANTU_SUITE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WriteSuiteTests.cmake)

function(vantu_add_suite_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;ISOLATE;LABELS;TIMEOUT;COST;LONG" "")
  set(program "$<TARGET_FILE:${arg_TARGET}>")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${program}]==])
  if(NOT EXISTS [==[${list_file}]==] OR [==[${program}]==] IS_NEWER_THAN [==[${list_file}]==]
     OR [==[${include_file}]==] IS_NEWER_THAN [==[${list_file}]==])
    set(VANTU_PROGRAM [==[${program}]==])
    set(VANTU_LIST_FILE [==[${list_file}]==])
    set(VANTU_ISOLATE [==[${arg_ISOLATE}]==])
    set(VANTU_LABELS [==[${arg_LABELS}]==])
    set(VANTU_TIMEOUT [==[${arg_TIMEOUT}]==])
    set(VANTU_COST [==[${arg_COST}]==])
    set(VANTU_LONG [==[${arg_LONG}]==])
    set(VANTU_SHADER_CACHE [==[${PROJECT_BINARY_DIR}/mesa-shader-cache]==])
    set(VANTU_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(VANTU_REPORT_DIR [==[${PROJECT_BINARY_DIR}/test-reports]==])
    include([==[${VANTU_SUITE_SCRIPT}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test([==[${arg_TARGET}_NOT_BUILT]==] [==[${arg_TARGET}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
