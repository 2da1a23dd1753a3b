# cmake -DHOST=<velto-host> -DBUNDLE=<X.vst3> -DFAILS=<check name> -P check_validate.cmake
# cmake -DHOST=<velto-host> -DBUNDLE=<X.vst3> -DREFUSED=<reason> -P check_validate.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless `velto-host validate` refuses the bundle (a non-zero exit).
# With FAILS: with exactly one failed check, the one named FAILS: the
# validator must notice the fault and name it, and pass everything the bundle
# does right. With REFUSED: the module gives no factory, and says why on
# standard error before the validator runs a single check.
execute_process(COMMAND ${HOST} validate ${BUNDLE}
                OUTPUT_VARIABLE report RESULT_VARIABLE status ERROR_VARIABLE problem)
message(STATUS "${report}${problem}")
if(status EQUAL 0)
  message(FATAL_ERROR "velto-host validate passed the faulty bundle ${BUNDLE}")
endif()
if(DEFINED REFUSED)
  string(FIND "${problem}" "product refused: ${REFUSED}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected the factory to refuse the product: ${REFUSED}")
  endif()
  string(FIND "${problem}" "returned no factory" at)
  if(at EQUAL -1 OR NOT report STREQUAL "")
    message(FATAL_ERROR "expected no factory and no check, the report was: ${report}")
  endif()
  return()
endif()
string(REGEX MATCHALL "\\[failed\\] [^:\n]*" failed "${report}")
if(NOT failed STREQUAL "[failed] ${FAILS}")
  message(FATAL_ERROR "expected only \"${FAILS}\" to fail, the failures were: ${failed}")
endif()
string(REGEX MATCHALL "\\[passed\\] " passed "${report}")
list(LENGTH passed passes)
if(passes EQUAL 0)
  message(FATAL_ERROR "no check passed on ${BUNDLE}")
endif()
