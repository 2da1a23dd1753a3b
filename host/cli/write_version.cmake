# Writes velto-host's version header: the project's version and the git
# revision the build was made from ("unknown" outside a git checkout, with
# "-modified" when tracked files differ from that revision). Runs on every
# build; the header is rewritten only when its text changes, so an unchanged
# revision recompiles nothing.
#
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P write_version.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "write_version.cmake needs -D${var}=...")
  endif()
endforeach()

set(revision "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE git_head OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND git_head MATCHES "^[0-9a-f]+$")
    set(revision "${git_head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} diff-index --quiet HEAD --
      WORKING_DIRECTORY ${SOURCE_DIR}
      RESULT_VARIABLE git_dirty ERROR_QUIET)
    if(NOT git_dirty EQUAL 0)
      string(APPEND revision "-modified")
    endif()
  endif()
endif()

file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "#pragma once
// Written by host/cli/write_version.cmake at build time.
#define VELTO_HOST_VERSION \"@VERSION@\"
#define VELTO_HOST_REVISION \"@revision@\"
" @ONLY)
