# What a running system needs, installed in the places a Debian system keeps them, and the two
# Debian packages CPack makes of it (scripts/package):
#   pylonar        the program with its modules, translation tables and helper programs in
#                  lib/pylonar (the program finds all of them beside itself), bin/pylonar, the
#                  service's unit (not enabled), the desktop entry, icons, AppStream data, the
#                  polkit actions of the two programs it runs through pkexec, the man page;
#   pylonar-cloud  the cloud service, its unit (not enabled) and its configuration, when the
#                  tree has the service.
# Both install under the prefix /usr. docs/packaging.md tells the layout and the decisions.

set(PYLONAR_PACKAGE_PREFIX "/usr")
# The folder the program runs from once installed (the release check's per-machine folder).
set(PYLONAR_MACHINE_FOLDER "${PYLONAR_PACKAGE_PREFIX}/${PYLONAR_INSTALL_DIR}")
set(PYLONAR_CLOUD_INSTALL_DIR "lib/pylonar-cloud")
set(pylonar_pkg_src "${PROJECT_SOURCE_DIR}/packaging")
set(pylonar_pkg_out "${PROJECT_BINARY_DIR}/packaging")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pylonar_pkg_src}/pylonar.1" "${pylonar_pkg_src}/pylonar-cloud.8")

# Our own shared libraries that `targets` need at start, directly or through one another.
# Only a build with PYLONAR_SHARED_LIBS (the test build) has any; the optimised build links
# them into the programs.
function(pylonar_shared_closure out)
  set(todo ${ARGN})
  set(seen "")
  set(result "")
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT t IN_LIST ARGN)
      list(APPEND result ${t})
    endif()
    pylonar_target_links(${t} links)
    foreach(l IN LISTS links)
      if(TARGET "${l}")
        list(APPEND todo "${l}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# pylonar_install_private(<component> <folder> <targets>...)
# The shared libraries of ours that the installed `targets` need go into <folder>, found there
# through the programs' run path (the libraries find one another beside themselves).
function(pylonar_install_private component folder)
  pylonar_shared_closure(libraries ${ARGN})
  if(NOT PYLONAR_SHARED_LIBS)
    return()
  endif()
  # Every installed program and module searches the folder (some reach our libraries through
  # links the walk above cannot read, such as conditional ones); the libraries find one
  # another beside themselves.
  foreach(t IN LISTS ARGN)
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "${PYLONAR_PACKAGE_PREFIX}/${folder}")
  endforeach()
  foreach(lib IN LISTS libraries)
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION "${folder}" COMPONENT ${component})
  endforeach()
endfunction()

# ---- pylonar ----

# The program, its modules and the libraries it loads have their rules in their folders; the
# helper programs and the service lie beside the program, where it starts them from.
set(pylonar_programs "")
foreach(program Pylonar pylonar-service pylonar-update pylonar-rovodad)
  if(TARGET ${program})
    list(APPEND pylonar_programs ${program})
  endif()
endforeach()
foreach(program pylonar-service pylonar-update pylonar-rovodad)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION "${PYLONAR_INSTALL_DIR}")
  endif()
endforeach()
set(pylonar_loaded "")
foreach(module pylonar-rdp pylonar-stream pylonar-pages pylonar-adventure-sound pylonar-qr)
  if(TARGET ${module})
    list(APPEND pylonar_loaded ${module})
  endif()
endforeach()
pylonar_install_private(pylonar "${PYLONAR_INSTALL_DIR}" ${pylonar_programs} ${pylonar_loaded})

if(TARGET Pylonar)
  # bin/pylonar is a link: the program resolves its own path and finds its folder.
  file(MAKE_DIRECTORY "${pylonar_pkg_out}/bin")
  file(CREATE_LINK "../${PYLONAR_INSTALL_DIR}/Pylonar" "${pylonar_pkg_out}/bin/pylonar" SYMBOLIC)
  install(FILES "${pylonar_pkg_out}/bin/pylonar" DESTINATION bin)
endif()

configure_file("${pylonar_pkg_src}/PylonarService.service.in" "${pylonar_pkg_out}/PylonarService.service" @ONLY)
install(FILES "${pylonar_pkg_out}/PylonarService.service" DESTINATION lib/systemd/system)

install(FILES "${pylonar_pkg_src}/app.pylonar.Pylonar.desktop" "${pylonar_pkg_src}/app.pylonar.Pylonar.SendTo.desktop"
        DESTINATION share/applications)
install(FILES "${pylonar_pkg_src}/icons/app.pylonar.Pylonar.svg" DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES "${pylonar_pkg_src}/icons/${size}x${size}/app.pylonar.Pylonar.png"
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# A release's date: the time of SOURCE_DATE_EPOCH when it is set, else today.
string(TIMESTAMP PYLONAR_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP PYLONAR_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PYLONAR_VERSION "${PROJECT_VERSION}")
configure_file("${pylonar_pkg_src}/app.pylonar.Pylonar.metainfo.xml" "${pylonar_pkg_out}/app.pylonar.Pylonar.metainfo.xml" @ONLY)
install(FILES "${pylonar_pkg_out}/app.pylonar.Pylonar.metainfo.xml" DESTINATION share/metainfo)
configure_file("${pylonar_pkg_src}/app.pylonar.policy" "${pylonar_pkg_out}/app.pylonar.policy" @ONLY)
install(FILES "${pylonar_pkg_out}/app.pylonar.policy" DESTINATION share/polkit-1/actions)

# The man page and the Debian changelog, compressed as Debian keeps them (no name or time in
# the gzip header).
function(pylonar_gzip source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
file(MAKE_DIRECTORY "${pylonar_pkg_out}/man")
pylonar_gzip("${pylonar_pkg_src}/pylonar.1" "${pylonar_pkg_out}/man/pylonar.1.gz")
install(FILES "${pylonar_pkg_out}/man/pylonar.1.gz" DESTINATION share/man/man1)

set(PYLONAR_PACKAGER "Pylonar developers <packages@pylonar.app>")
# pylonar_package_docs(<package>): its copyright and changelog in share/doc/<package>.
function(pylonar_package_docs package)
  set(dir "${pylonar_pkg_out}/doc/${package}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/changelog" "${package} (${PROJECT_VERSION}) stable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n -- ${PYLONAR_PACKAGER}  ${PYLONAR_RELEASE_TIME}\n")
  pylonar_gzip("${dir}/changelog" "${dir}/changelog.gz")
  install(FILES "${pylonar_pkg_src}/copyright" "${dir}/changelog.gz" DESTINATION share/doc/${package} COMPONENT ${package})
endfunction()
pylonar_package_docs(pylonar)

# Everything the packages hold, built (scripts/package builds this, not the tests).
add_custom_target(pylonar_package_contents)
if(pylonar_programs OR pylonar_loaded)
  add_dependencies(pylonar_package_contents ${pylonar_programs} ${pylonar_loaded})
endif()

# The libraries that features load by name at their first call: the package depends on their
# Debian packages, which the dependency scan cannot see (no program names them as needed).
set(pylonar_loaded_packages "")
find_program(PYLONAR_DPKG_QUERY dpkg-query)
get_property(pylonar_lazy_files GLOBAL PROPERTY PYLONAR_LAZY_LIBRARY_FILES)
if(PYLONAR_DPKG_QUERY)
  foreach(file IN LISTS pylonar_lazy_files)
    execute_process(COMMAND "${PYLONAR_DPKG_QUERY}" -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND owner MATCHES "^([a-z0-9][a-z0-9.+-]*)(:[a-z0-9]+)?: ")
      list(APPEND pylonar_loaded_packages "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES pylonar_loaded_packages)
  list(SORT pylonar_loaded_packages)
endif()

# ---- pylonar-cloud ----

set(pylonar_components pylonar)
if(TARGET pylonar-cloud)
  list(APPEND pylonar_components pylonar-cloud)
  install(TARGETS pylonar-cloud RUNTIME DESTINATION bin COMPONENT pylonar-cloud)
  pylonar_install_private(pylonar-cloud "${PYLONAR_CLOUD_INSTALL_DIR}" pylonar-cloud)
  file(GLOB pylonar_cloud_units "${PROJECT_SOURCE_DIR}/cloud_service/systemd/*.service")
  install(FILES ${pylonar_cloud_units} DESTINATION lib/systemd/system COMPONENT pylonar-cloud)
  # The configuration the operator edits (every setting commented out at its built-in value);
  # dpkg keeps their changes over upgrades.
  install(FILES "${pylonar_pkg_src}/pylonar-cloud.config" DESTINATION /etc/pylonar-cloud RENAME config
          COMPONENT pylonar-cloud)
  pylonar_gzip("${pylonar_pkg_src}/pylonar-cloud.8" "${pylonar_pkg_out}/man/pylonar-cloud.8.gz")
  install(FILES "${pylonar_pkg_out}/man/pylonar-cloud.8.gz" DESTINATION share/man/man8 COMPONENT pylonar-cloud)
  pylonar_package_docs(pylonar-cloud)
  # What `--help` points to, and the first steps with the packaged certificate.
  pylonar_gzip("${PROJECT_SOURCE_DIR}/docs/cloud-service.md" "${pylonar_pkg_out}/doc/pylonar-cloud/cloud-service.md.gz")
  install(FILES "${pylonar_pkg_out}/doc/pylonar-cloud/cloud-service.md.gz" DESTINATION share/doc/pylonar-cloud
          COMPONENT pylonar-cloud)
  install(FILES "${pylonar_pkg_src}/pylonar-cloud.README.Debian" DESTINATION share/doc/pylonar-cloud
          RENAME README.Debian COMPONENT pylonar-cloud)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/cloud-service.md")
  add_dependencies(pylonar_package_contents pylonar-cloud)
endif()

# ---- CPack ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pylonar)
set(CPACK_PACKAGE_VENDOR "Pylonar")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${PYLONAR_PACKAGER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${PYLONAR_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${pylonar_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# xz is the smaller download; a build of shared libraries (the tests' package, a gigabyte of
# sanitized code) takes gzip, which packs it in seconds instead of minutes.
if(PYLONAR_SHARED_LIBS)
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
else()
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pylonar.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Searched from the top of the package's staging tree.
string(REGEX REPLACE "^/" "" pylonar_staged_prefix "${PYLONAR_PACKAGE_PREFIX}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${pylonar_staged_prefix}/${PYLONAR_INSTALL_DIR}"
    "${pylonar_staged_prefix}/${PYLONAR_CLOUD_INSTALL_DIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_PYLONAR_PACKAGE_NAME pylonar)
set(CPACK_COMPONENT_PYLONAR_DESCRIPTION "remote desktop, SSH and VNC client that serves this PC to your devices
Pylonar opens RDP, SSH (terminal, SFTP, editor) and VNC sessions to saved
computers, serves this PC to the person's other devices (screen streaming,
input, files, clipboard, USB, PC panels, a web remote), views their other
PCs and keeps a cloud account with end-to-end keys and sync.
.
The package holds the program, its privileged service (installed from the
program's settings, not enabled by the package), the updater and the GPU
holder.")
# Qt's Wayland platform is a plugin Qt loads by the session's kind, which no scan sees either:
# without it the program does not start on a desktop session without X11.
list(APPEND pylonar_loaded_packages qt6-wayland)
string(JOIN ", " CPACK_DEBIAN_PYLONAR_PACKAGE_DEPENDS ${pylonar_loaded_packages})
# The fonts of the program's languages: Noto Sans CJK is the default UI font (Korean, Japanese
# and Chinese), Nanum the Korean resource choice; without them those texts would show as boxes.
set(CPACK_DEBIAN_PYLONAR_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-nanum, pkexec, freerdp2-shadow-x11, usbip, xdg-utils")

set(CPACK_DEBIAN_PYLONAR-CLOUD_PACKAGE_NAME pylonar-cloud)
set(CPACK_COMPONENT_PYLONAR-CLOUD_DESCRIPTION "cloud service for Pylonar accounts, devices, keys and sync
pylonar-cloud is the service the Pylonar program signs into: accounts,
sign-in, devices and their approval, end-to-end key boxes, sync of hosts,
notes and codes, and the live hub, over HTTPS on one port. It keeps its
data in SQLite or PostgreSQL.
.
The package makes a system user for the service and installs its unit
without enabling it.")
set(CPACK_DEBIAN_PYLONAR-CLOUD_PACKAGE_DEPENDS "adduser")
# openssl makes the first certificate at install (packaging/deb/pylonar-cloud/postinst).
set(CPACK_DEBIAN_PYLONAR-CLOUD_PACKAGE_RECOMMENDS "openssl, coturn, postgresql")
set(CPACK_DEBIAN_PYLONAR-CLOUD_PACKAGE_SECTION net)

# The maintainer scripts, with this build's folders written in.
foreach(component IN LISTS pylonar_components)
  string(TOUPPER "${component}" upper)
  set(extra "")
  foreach(script postinst prerm postrm conffiles)
    if(EXISTS "${pylonar_pkg_src}/deb/${component}/${script}")
      configure_file("${pylonar_pkg_src}/deb/${component}/${script}" "${pylonar_pkg_out}/deb/${component}/${script}" @ONLY)
      list(APPEND extra "${pylonar_pkg_out}/deb/${component}/${script}")
    endif()
  endforeach()
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${extra}")
endforeach()

set(CPACK_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackConfig.cmake")
include(CPack)

# The packages end to end: built from this build folder, checked, installed into this machine,
# updated, purged (packaging/package_test.sh). `ctest -L package` runs it alone.
# Both tests are written in ctest's words into a file ctest reads, which then sets their limits
# again from the suite's time scale as each test program's are (cmake/PylonarTestTime.cmake):
# ctest reads a folder's include files before the tests add_test names, so a limit set there
# could not reach them.
if(PYLONAR_TESTS)
  set(pylonar_grab "")
  if(TARGET screen_grab)
    set(pylonar_grab "[==[$<TARGET_FILE:screen_grab>]==]")
  endif()
  set(pylonar_package_tests "${PROJECT_BINARY_DIR}/pylonar_package_tests.cmake")
  set(pylonar_test_time "[==[${PROJECT_SOURCE_DIR}/cmake/PylonarTestTime.cmake]==]")
  file(GENERATE OUTPUT "${pylonar_package_tests}" CONTENT
"add_test(package_install bash [==[${pylonar_pkg_src}/package_test.sh]==] [==[${PROJECT_SOURCE_DIR}]==] \
         [==[${PROJECT_BINARY_DIR}]==] [==[${PROJECT_VERSION}]==] ${pylonar_grab})
# It changes /usr: nothing else that installs packages runs beside it. It builds and installs
# every package twice: about 400 s on a quiet machine and 900 beside a load of twice the cores.
set_tests_properties(package_install PROPERTIES LABELS package TIMEOUT 1800 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK system_packages)
set(PYLONAR_TIMEOUT 1800)
set(PYLONAR_TIMED_TESTS package_install)
include(${pylonar_test_time})
# The cloud service's maintainer scripts alone, in a mount namespace over copies of /etc and
# an empty /var/lib: what a state folder held before the package stays through a purge.
add_test(package_maintainer_scripts bash [==[${pylonar_pkg_src}/maintainer_scripts_test.sh]==] [==[${PROJECT_SOURCE_DIR}]==])
set_tests_properties(package_maintainer_scripts PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
set(PYLONAR_TIMEOUT 120)
set(PYLONAR_TIMED_TESTS package_maintainer_scripts)
include(${pylonar_test_time})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${pylonar_package_tests}")
endif()
