# Include roots: every target sees exactly the folders it depends on.
#
# Sources include each other as "folder/file.h", folder-qualified from the
# repository root, but no target gets the repository root on its include path.
# Instead each folder has an include root in the build tree,
#   <build>/include_roots/<folder>/<folder> -> <source>/<folder>,
# a directory holding one link, to that folder alone. A target adds its own
# folder's root (PUBLIC for libraries, so that linking the library is what
# grants its headers), and gets the roots of the libraries it links through
# CMake's usual usage requirements. An include of a folder the target does not
# declare (directly or through a PUBLIC dependency) fails to compile with
# "No such file or directory".

# velto_folder_root(<folder> <out-var>): the include root of <folder> (a path
# relative to the repository root, e.g. "engine" or "kernel/runtime"), made on
# first use.
function(velto_folder_root folder out_var)
  string(REPLACE "/" "_" key "${folder}")
  set(root "${PROJECT_BINARY_DIR}/include_roots/${key}")
  set(link "${root}/${folder}")
  set(target "${PROJECT_SOURCE_DIR}/${folder}")
  if(NOT IS_DIRECTORY "${target}")
    message(FATAL_ERROR "Include root for '${folder}': no such folder ${target}")
  endif()
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(NOT current STREQUAL target)
      file(REMOVE "${link}") # a build tree configured from another checkout
    endif()
  endif()
  if(NOT IS_SYMLINK "${link}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  endif()
  set(${out_var} "${root}" PARENT_SCOPE)
endfunction()

# velto_folder_headers(<target> [FOLDER <folder>]): <target> exposes the headers
# of its folder (by default the folder of the calling CMakeLists.txt): PUBLIC
# for a library, INTERFACE for an interface library, PRIVATE for an executable.
function(velto_folder_headers target)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  if(ARG_FOLDER)
    set(folder "${ARG_FOLDER}")
  else()
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  velto_folder_root("${folder}" root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()
