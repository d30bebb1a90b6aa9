# Shared build settings and the helpers every folder uses.

find_program(PYLONAR_CCACHE ccache)
if(PYLONAR_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${PYLONAR_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PYLONAR_CCACHE})
endif()

add_library(pylonar_options INTERFACE)
target_compile_options(pylonar_options INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-qual
  -Wno-missing-field-initializers
  # sd-bus's initialiser SD_BUS_ERROR_NULL is a C compound literal, which clang's pedantic
  # mode names in every C++ file that uses it.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-c99-extensions>
  $<$<BOOL:${PYLONAR_WERROR}>:-Werror>)
target_compile_definitions(pylonar_options INTERFACE _FILE_OFFSET_BITS=64)

if(PYLONAR_SANITIZE)
  # A float cast to an integer that cannot hold it is undefined too, but GCC leaves that check
  # out of its "undefined" group, so it is named on its own.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  # Across shared objects the dynamic-type check mistakes one template's vtable, copied into two
  # of them (a shared_ptr's control block made in one and used in another), for a wrong type.
  if(PYLONAR_SHARED_LIBS)
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()

include(PylonarLayers)

# The start runs a small share of the program's code, spread over all of it. With each function
# in a section of its own, lld places the functions the start runs side by side at the front of
# the program (pylonar_start_order), so the start maps a few megabytes of code instead of most of
# it. Sanitized and fuzz builds keep the default linker.
find_program(PYLONAR_LLD ld.lld)
if(PYLONAR_LLD AND NOT PYLONAR_SANITIZE AND NOT PYLONAR_FUZZ)
  set(PYLONAR_START_ORDER ON)
  add_compile_options(-ffunction-sections)
else()
  set(PYLONAR_START_ORDER OFF)
endif()

# pylonar_start_order(<target> <file>)
# Links <target> with lld, the functions named in <file> (one symbol a line, in the order the
# start first runs them; bench/startup/start_order writes it) first. Names the build no longer
# has are skipped.
function(pylonar_start_order target file)
  if(PYLONAR_START_ORDER)
    target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${file}"
                        "LINKER:--no-warn-symbol-ordering")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${file}")
  endif()
endfunction()

# Fuzz builds instrument every library for coverage; only the fuzz targets link libFuzzer's main.
if(PYLONAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PYLONAR_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# pylonar_library(<name> [STATIC] SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
# A library of our own code, built with the project's warnings. It is static, unless
# PYLONAR_SHARED_LIBS makes it shared: the test build does, so that its hundred test programs
# stay small on disk and link quickly. STATIC keeps it static whatever the setting: libraries
# that hide their symbols and are built whole into one of the shipped shared libraries.
function(pylonar_library name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(PYLONAR_SHARED_LIBS AND NOT A_STATIC)
    add_library(${name} SHARED ${A_SOURCES})
    # The same compile lines as the static build, so that objects and the compiler cache serve both.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE pylonar_options ${A_LIBS} PUBLIC ${A_PUBLIC_LIBS} Threads::Threads)
  pylonar_register_library(${name})
endfunction()

# pylonar_interface(<name> [LIBS ...])
# A header-only library of our own (a neighbour's interface), so that what uses it says so.
function(pylonar_interface name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${A_LIBS})
  pylonar_register_library(${name})
endfunction()

# pylonar_beside_rdp(<target>)
# The RDP library is loaded at run time from the folder of the program or test that uses it:
# built first and linked in beside it.
function(pylonar_beside_rdp target)
  if(TARGET pylonar-rdp AND TARGET ${target})
    add_dependencies(${target} pylonar-rdp)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:pylonar-rdp>
              $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:pylonar-rdp>)
  endif()
endfunction()

# The plugins folder of the build (the pages module, main/webengine). Programs look for it beside
# themselves; pylonar_beside_plugins(<target>) puts a link to it there.
set(PYLONAR_PLUGINS_DIR "${CMAKE_BINARY_DIR}/plugins")
function(pylonar_beside_plugins target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${PYLONAR_PLUGINS_DIR}" $<TARGET_FILE_DIR:${target}>/plugins)
endfunction()

# pylonar_tests(<name> [SOURCES ...] [LIBS ...] [PROPERTIES ...])
# One test program for a folder. Without SOURCES it takes every *_test.cpp of the folder.
# Each test case runs as its own process (fresh statics, fresh data folder).
function(pylonar_tests name)
  # PYLONAR_UNWANTED_DIR is a folder that is built only because a wanted folder uses it.
  if(NOT PYLONAR_TESTS OR CMAKE_CURRENT_SOURCE_DIR STREQUAL PYLONAR_UNWANTED_DIR)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # PYLONAR_TEST_FOLDERS, when set, names the only folders (each itself, not the ones below it)
  # whose test programs are built with the tree and run, labelled `fast`: a build that checks
  # every library with a second compiler runs a bounded set of tests. The other folders' test
  # programs stay out of the build (their folders may still add to them) and run nothing.
  set(wanted TRUE)
  if(PYLONAR_TEST_FOLDERS)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    if(folder IN_LIST PYLONAR_TEST_FOLDERS)
      list(APPEND A_PROPERTIES LABELS fast)
    else()
      set(wanted FALSE)
    endif()
  endif()
  if(wanted)
    add_executable(${name} ${A_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE pylonar_options pylonar_testsupport ${A_LIBS} GTest::gmock)
  # Tests that open pages find the pages module as the program does (the libraries that open
  # pages have the module built first).
  pylonar_beside_plugins(${name})
  # The top of the source tree, for tests that read fixtures or scan the sources.
  target_compile_definitions(${name} PRIVATE PYLONAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT wanted)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing a sanitized binary's tests can take longer than the default 5 s on a busy machine,
    # and a listing that times out fails the whole run.
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    EXTRA_ARGS --pylonar_hang_after=${A_TIMEOUT}
    PROPERTIES TIMEOUT ${A_TIMEOUT} ${A_PROPERTIES})
  # ctest's limit follows the suite's time scale as the waits do: set again when ctest reads the
  # listed tests, from the scale it runs with (cmake/PylonarTestTime.cmake).
  set(timed "${CMAKE_CURRENT_BINARY_DIR}/${name}_time.cmake")
  file(WRITE "${timed}" "set(PYLONAR_TIMEOUT ${A_TIMEOUT})\nset(PYLONAR_TIMED_TESTS \${${name}_TESTS})\n"
       "include([==[${PROJECT_SOURCE_DIR}/cmake/PylonarTestTime.cmake]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${timed}")
endfunction()

# The memory tests may hold at once, in shares of 256 MiB: what the machine has available when
# the tests start, less what the tests that ask for no share hold (cmake/PylonarTestResources.cmake).
# The test presets hand ctest this file; a test that asks for shares (pylonar_test_share) starts
# only when they are free. Sanitized programs hold 0.6-2.5 GiB each, and a machine with many
# cores and too little memory for as many of them at once (or whose memory a build beside the
# tests takes) would otherwise run them all together and stall them for minutes while the
# kernel takes back their pages. The file is written here and again by ctest each time it
# starts (the top folder's test include file runs before ctest reads it).
set(PYLONAR_TEST_SHARE_MIB 256)
function(pylonar_test_resources)
  set(script "${CMAKE_BINARY_DIR}/pylonar_test_resources.cmake")
  file(WRITE "${script}"
       "set(PYLONAR_TEST_SHARE_MIB ${PYLONAR_TEST_SHARE_MIB})\n"
       "set(PYLONAR_TEST_RESOURCES_FILE [==[${CMAKE_BINARY_DIR}/test_resources.json]==])\n"
       "include([==[${PROJECT_SOURCE_DIR}/cmake/PylonarTestResources.cmake]==])\n")
  include("${script}")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# pylonar_test_share(<target> MEMORY <MiB> [PROCESSORS <n>] [MATCHING <regex>])
# What each test of <target> whose name matches <regex> (all of them without it) holds at its
# peak: the memory, in MiB, and the cores it keeps busy (ctest's -j counts them). Applied once the
# target's tests are listed, so it reaches the discovered cases one by one. The first call that
# matches a test decides for it: the narrower calls come first.
function(pylonar_test_share target)
  if(NOT TARGET ${target} OR NOT PYLONAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "MEMORY;PROCESSORS;MATCHING" "" ${ARGN})
  if(NOT A_MEMORY)
    message(FATAL_ERROR "pylonar_test_share(${target}) needs MEMORY")
  endif()
  math(EXPR shares "(${A_MEMORY} + ${PYLONAR_TEST_SHARE_MIB} - 1) / ${PYLONAR_TEST_SHARE_MIB}")
  set(properties "RESOURCE_GROUPS \"memory:${shares}\"")
  if(A_PROCESSORS)
    string(APPEND properties " PROCESSORS ${A_PROCESSORS}")
  endif()
  if(NOT A_MATCHING)
    set(A_MATCHING ".")
  endif()
  get_property(count GLOBAL PROPERTY PYLONAR_TEST_SHARES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY PYLONAR_TEST_SHARES ${count})
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(binary ${target} BINARY_DIR)
  set(file "${binary}/${target}_share_${count}.cmake")
  file(WRITE "${file}" "foreach(name IN LISTS ${target}_TESTS)
  list(FIND pylonar_shared_tests \"\${name}\" decided)
  if(decided EQUAL -1 AND name MATCHES [==[${A_MATCHING}]==])
    set_tests_properties(\"\${name}\" PROPERTIES ${properties})
    list(APPEND pylonar_shared_tests \"\${name}\")
  endif()
endforeach()
")
  set_property(DIRECTORY "${folder}" APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# pylonar_test_peer(<name> SOURCES ... [LIBS ...] [SLOW_TO_BUILD])
# A peer that several test programs talk to (a server started for the test, a double of a
# service), compiled once and linked into each of them.
# SLOW_TO_BUILD compiles it without optimisation: the template-heavy network doubles take
# minutes otherwise, and a test's peer need not be fast.
function(pylonar_test_peer name)
  if(NOT PYLONAR_TESTS OR TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(A "SLOW_TO_BUILD" "" "SOURCES;LIBS" ${ARGN})
  # With a bounded set of test folders a peer is built only for the tests that use it.
  if(PYLONAR_TEST_FOLDERS)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE pylonar_options PUBLIC ${A_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE PYLONAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(A_SLOW_TO_BUILD)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# pylonar_folder_wanted(<folder> <out-var>): whether PYLONAR_ONLY lets <folder> into the build.
function(pylonar_folder_wanted folder out)
  set(ok TRUE)
  if(PYLONAR_ONLY AND NOT folder MATCHES "^(platform|testsupport)$")
    set(ok FALSE)
    foreach(only IN LISTS PYLONAR_ONLY)
      if(folder STREQUAL only OR folder MATCHES "^${only}/")
        set(ok TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# pylonar_lazy_exports(<name> LIBRARY <file> [USAGE <targets>...] [LIBS <libs>...])
# <name>: a static library with a stub for every function the shared library <file> exports,
# which loads <file> (by its SONAME) at the first call of any of them (platform/lazy_exports.h).
# Code links <name> in place of the library, so the program's start maps neither it nor what it
# needs until a feature calls it. <name> carries the include folders, options and definitions
# of the USAGE targets (the library's own imported target, not linked) and links LIBS (the
# libraries its users call directly beside it, such as GLib beside libnice).
function(pylonar_lazy_exports name)
  cmake_parse_arguments(A "" "LIBRARY" "USAGE;LIBS" ${ARGN})
  get_filename_component(file "${A_LIBRARY}" REALPATH)
  # The package depends on it by name (no program names it as needed, cmake/PylonarPackage.cmake).
  set_property(GLOBAL APPEND PROPERTY PYLONAR_LAZY_LIBRARY_FILES "${file}")
  # A library replaced by an update is read again (its exports may have changed).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  set(readelf "${CMAKE_READELF}")
  if(NOT readelf)
    set(readelf readelf)
  endif()
  execute_process(COMMAND "${readelf}" -d "${file}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${file}: no SONAME to load it by")
  endif()
  set(soname "${CMAKE_MATCH_1}")
  execute_process(COMMAND "${CMAKE_NM}" -D --defined-only --format=posix "${file}"
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${listing}")
  set(firsts "")
  set(names "")
  set(table "")
  set(stubs "")
  set(count 0)
  foreach(line IN LISTS lines)
    # Functions only (T, W, i); the library's data cannot be reached through a stub. A version
    # (name@VERSION, name@@VERSION) is dropped: the loader asks for the default one.
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)(@[^ ]*)? [TWi] ")
      continue()
    endif()
    set(f "${CMAKE_MATCH_1}")
    # One stub a name, when several versions of it are exported.
    if(DEFINED pylonar_lazy_seen_${f})
      continue()
    endif()
    set(pylonar_lazy_seen_${f} TRUE)
    math(EXPR offset "${count} * 8")
    string(APPEND firsts "HIDDEN void ${name}_first_${count}();\n")
    string(APPEND names "    \"${f}\",\n")
    string(APPEND table "    &${name}_first_${count},\n")
    string(APPEND stubs "  .globl ${f}\n  .hidden ${f}\n  .type ${f}, @function\n  .p2align 3\n${f}:\n"
                        "  jmp *${name}_table+${offset}(%rip)\n  .size ${f}, .-${f}\n"
                        "  .globl ${name}_first_${count}\n  .hidden ${name}_first_${count}\n"
                        "${name}_first_${count}:\n  movl $${count}, %r11d\n  jmp ${name}_load\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${file}: no functions found")
  endif()
  # Quoted pieces throughout: the written code has semicolons, which an unquoted list would eat.
  set(text "// Written by pylonar_lazy_exports (cmake/PylonarBuild.cmake) from ${file}:\n")
  string(APPEND text "// a stub for each of the ${count} functions of ${soname}, loading it at the first call.\n")
  string(APPEND text "#include \"platform/lazy_exports.h\"\n\n#define HIDDEN __attribute__((visibility(\"hidden\")))\n\n")
  string(APPEND text "extern \"C\" {\n${firsts}}\n\nnamespace {\nconst char* const Names[] = {\n${names}};\n}  // namespace\n\n")
  string(APPEND text "extern \"C\" {\nHIDDEN void (*${name}_table[])() = {\n${table}};\n")
  string(APPEND text "HIDDEN Pylonar::Sys::LazyExports ${name}_exports = {\"${soname}\", Names, ${name}_table, ${count}, nullptr};\n}\n\n")
  string(APPEND text "asm(R\"(\n  .text\n${stubs}  .p2align 3\n${name}_load:\n  leaq ${name}_exports(%rip), %r10\n  jmp pylonar_lazy_enter\n)\");\n")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_stubs.cpp")
  file(WRITE "${out}.new" "${text}")
  configure_file("${out}.new" "${out}" COPYONLY)
  add_library(${name} STATIC "${out}")
  target_link_libraries(${name} PUBLIC pylonar_lazy_loader ${A_LIBS})
  # The usage targets' settings are copied as they are now: imported targets are seen only in
  # the folder that found them, and the stubs' users live elsewhere.
  foreach(u IN LISTS A_USAGE)
    foreach(what IN ITEMS INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS)
      get_target_property(values ${u} INTERFACE_${what})
      if(values)
        set_property(TARGET ${name} APPEND PROPERTY INTERFACE_${what} "${values}")
      endif()
    endforeach()
    get_target_property(includes ${u} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
      set_property(TARGET ${name} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${includes}")
    endif()
  endforeach()
endfunction()

# pylonar_lazy_package(<name> <pkg-config module> <library> [LIBS ...])
# pylonar_lazy_exports for a library found through pkg-config: the target pylonar_lazy_<name>
# carries the module's compile settings and stubs for lib<library>.
function(pylonar_lazy_package name module library)
  pkg_check_modules(PYLONAR_LAZY_${name} REQUIRED IMPORTED_TARGET ${module})
  find_library(PYLONAR_LAZY_${name}_FILE ${library} REQUIRED)
  pylonar_lazy_exports(pylonar_lazy_${name} LIBRARY "${PYLONAR_LAZY_${name}_FILE}"
                       USAGE PkgConfig::PYLONAR_LAZY_${name} LIBS ${ARGN})
endfunction()
