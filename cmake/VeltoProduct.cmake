# velto_add_product(NAME <name> BUNDLE <bundle name> TOOL_PREFIX <prefix>
#                   DECLARATION <target> [UI <page folder>])
#
# One complete bundle for the product of the calling folder:
#   build/<preset>/<bundle>.vst3/Contents/x86_64-linux/<bundle>.so   (target <name>_plugin)
#   .../Contents/x86_64-linux/<prefix>-editor, <prefix>-fetch      (the helper programs)
#   .../Contents/Resources/ui/                                      (the shared page + UI)
#   .../Contents/Resources/moduleinfo.json                          (from the built module)
# `<name>_bundle` (part of the default target) is the complete bundle, and
# `<name>_bundle_under_test` gives a test VELTO_TEST_BUNDLE and the bundle as
# a dependency. DECLARATION is the product's declaration library (an OBJECT
# library defining product::thisProduct(), linking its kernel); the helper
# names must equal the declaration's editorHelper and fetchHelper. Every
# product is listed in VELTO_PRODUCTS, and the bundle-level tests
# (tests/CMakeLists.txt) run on each. The product named by
# VELTO_FIXTURE_PRODUCT is also the shell tests' fixture: velto_bundle,
# velto_bundle_under_test and VELTO_BUNDLE_DIR name its bundle.
set(VELTO_PRODUCTS "" CACHE INTERNAL "The products velto_add_product built")

function(velto_add_product)
  cmake_parse_arguments(ARG "" "NAME;BUNDLE;TOOL_PREFIX;DECLARATION;UI" "" ${ARGN})
  foreach(required NAME BUNDLE TOOL_PREFIX DECLARATION)
    if(NOT ARG_${required})
      message(FATAL_ERROR "velto_add_product: ${required} is missing")
    endif()
  endforeach()
  if(NOT ARG_UI)
    set(ARG_UI "${CMAKE_CURRENT_SOURCE_DIR}/ui")
  endif()
  set(name ${ARG_NAME})
  set(bundle_dir "${CMAKE_BINARY_DIR}/${ARG_BUNDLE}.vst3")

  # A fuzz build instruments the whole tree for libFuzzer, and a shared module
  # cannot link that instrumentation (clang links its runtimes into
  # executables only): there the bundle is built on request only.
  if(VELTO_BUILD_FUZZERS)
    set(all "")
    set(exclude EXCLUDE_FROM_ALL)
  else()
    set(all ALL)
    set(exclude "")
  endif()

  velto_add_plugin_module(${name}_plugin ${VELTO_COMPONENT_DIR}/bundle_capabilities.cpp
    ${bundle_dir} ${ARG_BUNDLE} ${ARG_DECLARATION} ${exclude})

  set(editor ${ARG_TOOL_PREFIX}-editor)
  add_executable(${editor} ${exclude} ${VELTO_EDITOR_HELPER_MAIN})
  target_link_libraries(${editor} PRIVATE velto_editor_helper_rules PkgConfig::VELTO_WEBVIEW)
  target_compile_definitions(${editor} PRIVATE VELTO_TOOL_NAME="${editor}")
  set_target_properties(${editor} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${bundle_dir}/Contents/x86_64-linux")
  velto_warnings(${editor})

  set(fetch ${ARG_TOOL_PREFIX}-fetch)
  add_executable(${fetch} ${exclude} ${VELTO_FETCH_HELPER_MAIN})
  target_link_libraries(${fetch} PRIVATE velto_bank_fetch)
  target_compile_definitions(${fetch} PRIVATE VELTO_TOOL_NAME="${fetch}")
  set_target_properties(${fetch} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${bundle_dir}/Contents/x86_64-linux")
  velto_warnings(${fetch})

  velto_add_page(${name}_ui ${bundle_dir} ${ARG_UI})

  set(moduleinfo "${bundle_dir}/Contents/Resources/moduleinfo.json")
  add_custom_command(OUTPUT ${moduleinfo}
    COMMAND $<TARGET_FILE:velto-host> moduleinfo ${bundle_dir} --output ${moduleinfo}
    DEPENDS ${name}_plugin velto-host
    COMMENT "Describing the built module in moduleinfo.json (${ARG_BUNDLE})"
    VERBATIM)
  add_custom_target(${name}_bundle ${all} DEPENDS ${moduleinfo})
  add_dependencies(${name}_bundle ${name}_ui ${editor} ${fetch})

  add_library(${name}_bundle_under_test INTERFACE)
  target_link_libraries(${name}_bundle_under_test INTERFACE velto_host)
  target_compile_definitions(${name}_bundle_under_test INTERFACE VELTO_TEST_BUNDLE="${bundle_dir}")
  add_dependencies(${name}_bundle_under_test ${name}_bundle)

  set(VELTO_PRODUCTS ${VELTO_PRODUCTS} ${name} CACHE INTERNAL "")
  set(VELTO_PRODUCT_${name}_BUNDLE_DIR "${bundle_dir}" CACHE INTERNAL "")
  set(VELTO_PRODUCT_${name}_BUNDLE_NAME "${ARG_BUNDLE}" CACHE INTERNAL "")
  set(VELTO_PRODUCT_${name}_DECLARATION "${ARG_DECLARATION}" CACHE INTERNAL "")
  set(VELTO_PRODUCT_${name}_TOOL_PREFIX "${ARG_TOOL_PREFIX}" CACHE INTERNAL "")

  if(name STREQUAL VELTO_FIXTURE_PRODUCT)
    set(VELTO_BUNDLE_NAME "${ARG_BUNDLE}" CACHE INTERNAL "The fixture product's bundle name")
    set(VELTO_BUNDLE_DIR "${bundle_dir}" CACHE INTERNAL "The fixture product's bundle")
    add_custom_target(velto_bundle ${all})
    add_dependencies(velto_bundle ${name}_bundle)
    add_library(velto_bundle_under_test INTERFACE)
    target_link_libraries(velto_bundle_under_test INTERFACE ${name}_bundle_under_test)
    # The declaration's objects go into every binary that links this, not
    # only its direct consumers (as an OBJECT library's would).
    add_library(velto_fixture_product INTERFACE)
    target_sources(velto_fixture_product INTERFACE $<TARGET_OBJECTS:${ARG_DECLARATION}>)
    target_link_libraries(velto_fixture_product INTERFACE ${ARG_DECLARATION})
  endif()

  # `cmake --install` puts the bundle where Linux hosts look for a user's
  # plug-ins, ~/.vst3 (run it again after each build; scripts/demo.sh does),
  # unless an install prefix was chosen (at configure time or with
  # `cmake --install --prefix`): then <prefix>/lib/vst3. The bundle is
  # replaced whole: a file the new build no longer has must not stay behind
  # in the installed copy (a page file, an old helper), and a DAW that has the
  # old .so mapped keeps its own file instead of seeing it rewritten under it.
  install(CODE "
    if(\"${VELTO_DEFAULT_INSTALL_PREFIX}\" STREQUAL \"\${CMAKE_INSTALL_PREFIX}\")
      set(_velto_vst3_dir \"\$ENV{HOME}/.vst3\")
    else()
      set(_velto_vst3_dir \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
    endif()
    file(REMOVE_RECURSE \"\${_velto_vst3_dir}/${ARG_BUNDLE}.vst3\")
    file(INSTALL DESTINATION \"\${_velto_vst3_dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
         FILES \"${bundle_dir}\")
  ")
endfunction()
