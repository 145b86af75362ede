# Run by ctest through the include file of vantu_add_suite_tests: lists the program's tests and
# writes one add_test per suite (one per test for the isolated suites) to VANTU_LIST_FILE.
execute_process(COMMAND "${VANTU_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${VANTU_WORKING_DIRECTORY}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${VANTU_PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

set(body "")
set(names "")
set(suite "")
set(isolated FALSE)

# name: the ctest entry; filter: the GoogleTest filter it runs.
macro(vantu_entry name filter)
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" report "${name}")
  string(APPEND body "add_test([==[${name}]==] [==[${VANTU_PROGRAM}]==] [==[--gtest_filter=${filter}]==] "
    "[==[--gtest_output=json:${VANTU_REPORT_DIR}/${report}.json]==])\n")
  list(APPEND names "${name}")
endmacro()

# "Suite." or "Prefix/Suite.  # TypeParam = ...", then "  Test" or "  Test/0  # GetParam() = ...":
# the comments go first, since a parameter's text may hold anything.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(isolated FALSE)
    if(VANTU_ISOLATE AND suite MATCHES "${VANTU_ISOLATE}")
      set(isolated TRUE)
    elseif(NOT suite MATCHES "^DISABLED_")
      vantu_entry("${suite}.*" "${suite}.*")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND isolated)
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      vantu_entry("${suite}.${test}" "${suite}.${test}")
    endif()
  endif()
endforeach()

set(properties WORKING_DIRECTORY "${VANTU_WORKING_DIRECTORY}"
  ENVIRONMENT "VANTU_TEST_SHADER_CACHE=${VANTU_SHADER_CACHE}")
if(VANTU_TIMEOUT)
  list(APPEND properties TIMEOUT ${VANTU_TIMEOUT})
endif()
if(VANTU_LABELS)
  list(APPEND properties LABELS ${VANTU_LABELS})
endif()
set(long_cost 1000)
foreach(name IN LISTS names)
  set(cost "${VANTU_COST}")
  if(VANTU_LONG AND name MATCHES "${VANTU_LONG}")
    set(cost ${long_cost})
  endif()
  set(entry_properties ${properties})
  if(cost)
    list(APPEND entry_properties COST ${cost})
  endif()
  string(APPEND body "set_tests_properties([==[${name}]==] PROPERTIES ${entry_properties})\n")
endforeach()
file(MAKE_DIRECTORY "${VANTU_REPORT_DIR}")
file(WRITE "${VANTU_LIST_FILE}" "${body}")
