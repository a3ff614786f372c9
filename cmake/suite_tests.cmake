# Run after a test program links: lists its tests and writes the ctest file that runs them, one
# process per suite, but one per test for the suites named in PER_TEST (the end-to-end suites,
# whose tests are long and run side by side). A process start of a sanitizer build costs about
# half a second of CPU, which was most of a unit test's cost when every test had its own.
# Inputs: TEST_EXE, WORK_DIR, CTEST_FILE, PER_TEST, SLOW, SERIAL (regular expressions on the
# suite's name; an empty one matches nothing).
execute_process(COMMAND "${TEST_EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORK_DIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

function(matches out regex text)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT regex STREQUAL "" AND text MATCHES "${regex}")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

set(suites "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} "")
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([A-Za-z0-9_/]+)")
    list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  matches(per_test "${PER_TEST}" "${suite}")
  matches(slow "${SLOW}" "${suite}")
  matches(serial "${SERIAL}" "${suite}")
  set(names "")
  if(per_test)
    foreach(test IN LISTS tests_of_${suite})
      string(APPEND content "add_test([=[${suite}.${test}]=] [==[${TEST_EXE}]==] [=[--gtest_filter=${suite}.${test}]=])\n")
      list(APPEND names "${suite}.${test}")
    endforeach()
  else()
    string(APPEND content "add_test([=[${suite}]=] [==[${TEST_EXE}]==] [=[--gtest_filter=${suite}.*]=])\n")
    list(APPEND names "${suite}")
  endif()
  foreach(name IN LISTS names)
    string(APPEND content "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORK_DIR}]==]")
    # A test that skips itself shows as skipped; a suite's process may also hold tests that ran,
    # so it is judged by its exit code alone.
    if(per_test)
      string(APPEND content " SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=]")
    endif()
    # A fresh build folder has no times of an earlier run: the long suites start first, so that
    # their waits overlap the rest instead of ending the run alone.
    if(slow)
      string(APPEND content " TIMEOUT 900 COST 1000")
    elseif(per_test AND NOT serial)
      string(APPEND content " COST 100")
    endif()
    if(serial)
      string(APPEND content " RUN_SERIAL TRUE")
    endif()
    string(APPEND content ")\n")
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}.new" "${content}")
file(COPY_FILE "${CTEST_FILE}.new" "${CTEST_FILE}" ONLY_IF_DIFFERENT)
file(REMOVE "${CTEST_FILE}.new")
