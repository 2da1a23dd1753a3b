# velto_warnings(target): the project's warning set on one of our own targets.
# Third-party code (the SDK library) does not get it.
function(velto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor)
  if(VELTO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
