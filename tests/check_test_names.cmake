# Checks the names that ctest gives the tests of this build: each parameterised case is
# named by its case (a name generator), never by the bytes of its parameter or by its
# index, every name is printable text, and no name is so long that ctest's progress lines,
# which pad every name with dots to the longest one, pass 200 characters.
#
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build folder> -P check_test_names.cmake

if(NOT CTEST OR NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DCTEST=... -DBUILD_DIR=... -P check_test_names.cmake")
endif()

# A progress line is "NNNN/NNNN Test #NNNN: NAME ... Passed  NNN.NN sec": about 50
# characters beside the name and its dots.
set(longest_allowed 140)

execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CTEST} -N failed in ${BUILD_DIR}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(failures "")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  string(LENGTH "${name}" length)
  if(length GREATER longest_allowed)
    string(APPEND failures "longer than ${longest_allowed} characters (${length}): ${name}\n")
  endif()
  if(name MATCHES "GetParam|byte object")
    string(APPEND failures "named by the bytes of its parameter: ${name}\n")
  elseif(name MATCHES "/[0-9]+$")
    string(APPEND failures "named by its index, not by its case: ${name}\n")
  endif()
  if(NOT name MATCHES "^[!-~]+$")
    string(APPEND failures "holds a blank or a byte that is not printable ASCII: ${name}\n")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${CTEST} -N listed no tests in ${BUILD_DIR}")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} test names, each named by its case and short enough")
