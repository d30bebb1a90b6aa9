# The PC's side of the browser pages' message names: main/assets/pages/web/wire_names.js, the
# one spelling of them, read when the build is configured (a change configures it again) and
# written as a header of the library that speaks with the pages, a constant of the same name in
# Pylonar::Web::WireNames for each. pylonar_wire_names(<target>) writes it into the target's build
# folder under the target's own path (main/webremote/wire_names.h for the web remote) and gives
# the target, and what links it, that folder: an include of it names the library that owns it,
# so that the layer check (cmake/include_layers.py) sees who includes it. A line of the module
# that is neither a name, a comment nor blank stops the configuration, so that no name is left
# out unseen.
set(PYLONAR_WIRE_NAMES_SOURCE "${PROJECT_SOURCE_DIR}/main/assets/pages/web/wire_names.js")

function(pylonar_wire_names target)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PYLONAR_WIRE_NAMES_SOURCE}")
  file(STRINGS "${PYLONAR_WIRE_NAMES_SOURCE}" lines ENCODING UTF-8)
  set(constants "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^//")
      continue()
    endif()
    if(NOT line MATCHES "^export const ([A-Z][A-Za-z0-9]*) = '([a-z][a-z0-9-]*)';$")
      message(FATAL_ERROR "${PYLONAR_WIRE_NAMES_SOURCE}: not a name of the form export const Name = 'name';: ${line}")
    endif()
    string(APPEND constants "inline constexpr const char* ${CMAKE_MATCH_1} = \"${CMAKE_MATCH_2}\";\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${PYLONAR_WIRE_NAMES_SOURCE} names no message")
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${source_dir}")
  set(root "${binary_dir}/generated")
  file(CONFIGURE OUTPUT "${root}/${folder}/wire_names.h" CONTENT
       "// Written by cmake/wire_names.cmake from main/assets/pages/web/wire_names.js; do not edit.\n#pragma once\n\nnamespace Pylonar::Web::WireNames {\n\n${constants}\n}  // namespace Pylonar::Web::WireNames\n")
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
