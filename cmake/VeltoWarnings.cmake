# velto_warnings(target): the project's warning set on one of our own targets.
# Third-party code (the SDK library) does not get it.
function(velto_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra
    # Implicit narrowing and sign changes: each site either has the right type
    # or an explicit cast that says why nothing is lost.
    -Wconversion -Wsign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:-Wshadow-uncaptured-local>)
  if(VELTO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
