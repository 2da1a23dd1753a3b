# Sanitizers apply to everything built in the tree so that instrumented and
# uninstrumented code never mix inside one process.
if(VELTO_SANITIZE)
  string(REPLACE ";" "," _velto_san "${VELTO_SANITIZE}")
  add_compile_options(-fsanitize=${_velto_san} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_velto_san})
  if("undefined" IN_LIST VELTO_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  message(STATUS "Sanitizers: ${_velto_san}")
endif()
