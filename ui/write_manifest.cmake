# Writes the editor page's manifest.json: when it was built, from which
# revision, and a digest of the page.
#
#   cmake -DUI_SOURCE_DIR=... -DUI_FILE_LIST=... -DSOURCE_DIR=... -DOUTPUT=... -P write_manifest.cmake
#
# "sha256" is the SHA-256 of a text with one line per page file, in the byte
# order of the files' paths relative to the page folder (the bundle's Resources/ui): the file's own SHA-256 in hex,
# two spaces, its relative path, a line feed. That is what sha256sum prints,
# so from that folder the same digest comes out of
#   LC_ALL=C sort ui_files.txt | xargs sha256sum | sha256sum
# A reader of the bundle can thus tell which page it holds.
#
# The identity block keeps at most 62 characters of "buildTime" and
# "sourceRevision" and 78 of "sha256"; the values below are 20, 40 (or 7) and
# 64 characters long.

foreach(var UI_SOURCE_DIR UI_FILE_LIST SOURCE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "write_manifest.cmake needs -D${var}=...")
  endif()
endforeach()

file(STRINGS ${UI_FILE_LIST} files)
list(SORT files)
set(listing "")
foreach(file IN LISTS files)
  file(SHA256 ${UI_SOURCE_DIR}/${file} digest)
  string(APPEND listing "${digest}  ${file}\n")
endforeach()
string(SHA256 page_digest "${listing}")

string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%SZ" UTC)

set(revision "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE git_head OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND git_head MATCHES "^[0-9a-f]+$")
    set(revision "${git_head}")
  endif()
endif()

file(WRITE ${OUTPUT}
  "{\"buildTime\":\"${build_time}\",\"sourceRevision\":\"${revision}\",\"sha256\":\"${page_digest}\"}\n")
