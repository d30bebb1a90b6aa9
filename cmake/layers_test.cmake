cmake_minimum_required(VERSION 3.25)
# Run by CTest in script mode: the layer check finds a cycle and a link upwards, and passes a
# sound graph.
include(${CMAKE_CURRENT_LIST_DIR}/PylonarLayers.cmake)

function(expect_problems label expected)
  pylonar_layer_problems(got ${ARGN})
  if(NOT "${got}" STREQUAL "${expected}")
    message(FATAL_ERROR "${label}: expected [${expected}], got [${got}]")
  endif()
endfunction()

expect_problems("sound tree" ""
  NODES base hosts codes link platform
  EDGES hosts:base codes:hosts codes:base link:codes base:platform
  LAYERS base:10 hosts:30 codes:40 link:60)
expect_problems("link to the same layer" "codes (layer 40) links macros (layer 40)"
  NODES base codes macros
  EDGES codes:base codes:macros macros:base
  LAYERS base:10 codes:40 macros:40)
expect_problems("link upwards and a cycle"
  "base (layer 10) links hosts (layer 30);cycle among: base hosts"
  NODES base hosts
  EDGES hosts:base base:hosts
  LAYERS base:10 hosts:30)
expect_problems("cycle without layers" "cycle among: a b c"
  NODES a b c d
  EDGES a:b b:c c:a d:a)
message(STATUS "layer check: all cases pass")
