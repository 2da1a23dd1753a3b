# cmake -DHOST=<velto-host> -DBUNDLE=<X.vst3> -DNAME=<X> -P check_moduleinfo.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless the module the bundle holds describes itself as NAME with a
# processor and a controller class, and the bundle's shipped
# Contents/Resources/moduleinfo.json says exactly that (a stale file would
# tell a host's scanner other classes than the module has).
execute_process(COMMAND ${HOST} moduleinfo ${BUNDLE}
                OUTPUT_VARIABLE described RESULT_VARIABLE status ERROR_VARIABLE problem)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velto-host moduleinfo failed on ${BUNDLE}: ${problem}")
endif()
string(JSON name GET "${described}" "Name")
if(NOT name STREQUAL NAME)
  message(FATAL_ERROR "${BUNDLE} calls itself \"${name}\", not \"${NAME}\"")
endif()
string(JSON classes LENGTH "${described}" "Classes")
set(categories)
math(EXPR last "${classes} - 1")
foreach(i RANGE ${last})
  string(JSON category GET "${described}" "Classes" ${i} "Category")
  list(APPEND categories "${category}")
endforeach()
if(NOT categories STREQUAL "Audio Module Class;Component Controller Class")
  message(FATAL_ERROR "${BUNDLE} has the classes ${categories}, not a processor and a controller")
endif()
file(READ ${BUNDLE}/Contents/Resources/moduleinfo.json shipped)
string(JSON same EQUAL "${described}" "${shipped}")
if(NOT same)
  message(FATAL_ERROR "${BUNDLE}'s moduleinfo.json is not what its module describes")
endif()
