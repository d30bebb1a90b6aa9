# The program Pylonar: its entry (main.cpp) and its Qt application in program/. The process
# rules without Qt live in main/instance.
if(NOT TARGET pylonar_instance)
  add_subdirectory(${PROJECT_SOURCE_DIR}/main/instance ${PROJECT_BINARY_DIR}/main/instance)
endif()
foreach(dep x11clipboard)
  if(NOT TARGET pylonar_platform_${dep})
    add_subdirectory(${PROJECT_SOURCE_DIR}/platform/${dep} ${PROJECT_BINARY_DIR}/platform/${dep})
  endif()
endforeach()

# The UI kit and shell (main/ui) and the link (main/link) join the build after this folder; their
# targets are linked by name.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

pylonar_library(pylonar_program
  SOURCES program/application.cpp program/per_run.cpp program/play_wiring.cpp program/play_run_wiring.cpp program/playtime_wiring.cpp program/play_art_wiring.cpp program/plant_wiring.cpp program/host_wiring.cpp program/boot.cpp program/reactions.cpp program/vault_wiring.cpp program/rdp_views.cpp program/ssh_views.cpp program/vnc_views.cpp program/file_windows.cpp program/serve_wiring.cpp program/service_wiring.cpp program/desk_views.cpp program/link_services.cpp program/cloud_wiring.cpp program/approval_wiring.cpp program/pc_stream_views.cpp program/linked_pcs.cpp program/support_wiring.cpp program/usb_wiring.cpp program/command_line.cpp program/settings_wiring.cpp program/tray_wiring.cpp program/key_wiring.cpp program/macro_wiring.cpp program/phone_wiring.cpp program/notices_wiring.cpp program/designs_wiring.cpp program/look_sync.cpp program/shortcut_wiring.cpp program/power_wiring.cpp program/notes_wiring.cpp program/support_tab_wiring.cpp program/splash_wiring.cpp program/process_wiring.cpp program/support_mode.cpp program/webremote_wiring.cpp program/webremote_game_wiring.cpp program/screenread_wiring.cpp program/play_together_wiring.cpp program/webbar_wiring.cpp
  PUBLIC_LIBS pylonar_instance pylonar_play_time pylonar_play_time_art pylonar_play_plant_art pylonar_play_time_choose pylonar_releases pylonar_network pylonar_security pylonar_activity pylonar_macros pylonar_codes pylonar_import pylonar_weather pylonar_hosts pylonar_base pylonar_ui_kit pylonar_ui_shell pylonar_ui_lock pylonar_ui_desktop pylonar_ui_home pylonar_ui_devices pylonar_ui_phone pylonar_link pylonar_platform_x11clipboard pylonar_platform_x11idle pylonar_ui_start pylonar_ui_vault pylonar_ui_otp pylonar_ui_identity pylonar_ssh_session pylonar_ssh_dialogs pylonar_rdp_session pylonar_ui_account pylonar_ui_split pylonar_ssh_assist Qt6::Widgets pylonar_sftp_ui pylonar_sftp_folders_ui pylonar_editor_ui pylonar_serve_listener pylonar_serve_desk pylonar_serve_input pylonar_rdphost pylonar_serve_games pylonar_serve_media pylonar_serve_panels pylonar_serve_stream pylonar_serve_stream_capture pylonar_serve_windows pylonar_ui_play pylonar_play pylonar_play_bugs pylonar_play_adventure pylonar_play_bugs_art pylonar_play_dig pylonar_play_dig_art pylonar_play_fish pylonar_play_fish_art pylonar_play_plant pylonar_serve_watch pylonar_serve_displays pylonar_cloud_link_up pylonar_ui_syncdialogs pylonar_usb pylonar_serve_game_features pylonar_ui_approval pylonar_cloud_approval pylonar_remote_viewer_ui pylonar_remote_manager_ui pylonar_serve_support_ui pylonar_remote_support_ui pylonar_usb_ui pylonar_designs pylonar_ui_settings pylonar_ui_settings_pages pylonar_ui_tray pylonar_ui_transfers pylonar_ui_keys pylonar_macros_session pylonar_phone_link pylonar_phone_files pylonar_phone_drive pylonar_cloud_services pylonar_cloud_hub pylonar_ui_notices pylonar_designs_art pylonar_designs_seasonal pylonar_designs_splash pylonar_play_splash pylonar_designs_packs pylonar_designs_news pylonar_ui_shortcuts pylonar_ui_power pylonar_ui_notes pylonar_webremote pylonar_webremote_support pylonar_webgateway pylonar_webscreens pylonar_webremote_edges pylonar_webremote_video pylonar_ui_screenread pylonar_webremote_friends pylonar_webremote_voice pylonar_ui_play_together pylonar_ui_webbar pylonar_metering_network_manager)
set_target_properties(pylonar_program PROPERTIES AUTOMOC ON)

add_executable(Pylonar main.cpp)
target_link_libraries(Pylonar PRIVATE pylonar_options pylonar_program)
# The functions the start runs lie together at the front of the program.
pylonar_start_order(Pylonar "${CMAKE_CURRENT_SOURCE_DIR}/start_order.txt")
# The RDP library and the media library of the viewer stream are loaded at run time from the
# program's folder.
pylonar_beside_rdp(Pylonar)
if(TARGET pylonar-stream)
  add_dependencies(Pylonar pylonar-stream)
  add_custom_command(TARGET Pylonar POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:pylonar-stream>
            $<TARGET_FILE_DIR:Pylonar>/$<TARGET_FILE_NAME:pylonar-stream>)
endif()

# The pages module and the adventure's sound module are opened from the plugins folder beside
# the program.
add_dependencies(Pylonar pylonar-pages pylonar-adventure-sound pylonar-qr)
pylonar_beside_plugins(Pylonar)

# Installed as it is built: the program with what it loads beside it in one folder.
install(TARGETS Pylonar RUNTIME DESTINATION "${PYLONAR_INSTALL_DIR}")
foreach(beside pylonar-rdp pylonar-stream)
  if(TARGET ${beside})
    install(TARGETS ${beside} LIBRARY DESTINATION "${PYLONAR_INSTALL_DIR}")
  endif()
endforeach()

# The translation tables lie beside the program.
file(GLOB pylonar_program_tables CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/main/assets/lang/*.json")
foreach(table IN LISTS pylonar_program_tables)
  get_filename_component(table_name "${table}" NAME)
  configure_file("${table}" "${CMAKE_CURRENT_BINARY_DIR}/assets/lang/${table_name}" COPYONLY)
endforeach()
install(FILES ${pylonar_program_tables} DESTINATION "${PYLONAR_INSTALL_DIR}/assets/lang")

if(PYLONAR_TESTS)
  # Grabs the screen of an X display into a PNG for the tests of the real program.
  add_executable(screen_grab program/testdata/screen_grab.cpp)
  target_link_libraries(screen_grab PRIVATE Qt6::Widgets)
  # The usage window's screenshot test grabs its display with it too.
  if(TARGET ui_usage_tests)
    add_dependencies(ui_usage_tests screen_grab)
    target_compile_definitions(ui_usage_tests PRIVATE "PYLONAR_SCREEN_GRAB=\"$<TARGET_FILE:screen_grab>\"")
  endif()
  # The program pointed at a cloud double of the test process, with a browser stand-in.
  find_package(OpenSSL REQUIRED)
  add_executable(PylonarTestCloud main.cpp program/testdata/cloud_point.cpp program/testdata/local_user_point.cpp)
  target_link_libraries(PylonarTestCloud PRIVATE pylonar_options pylonar_program)
  pylonar_beside_rdp(PylonarTestCloud)
  # The host side of a PC stream on a loopback port, for the stream tab of the real program.
  add_executable(pc_stream_host program/testdata/pc_stream_host.cpp)
  target_link_libraries(pc_stream_host PRIVATE pylonar_options pylonar_serve_stream pylonar_serve_windows pylonar_platform_x11clipboard pylonar_link)
endif()
# The support mode's instance rule and hand-off (a runtime folder of the test's own).
pylonar_tests(support_mode_tests SOURCES program/support_mode_test.cpp LIBS pylonar_program)
# The saved-computers panel's owner: the line of a scheduled shutdown.
pylonar_tests(vault_wiring_tests SOURCES program/vault_wiring_test.cpp LIBS pylonar_program
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/main/kit/lsan.supp")
# The web remote's wiring: its account calls on the cloud double, the floating bar and the tray.
pylonar_tests(webremote_wiring_tests SOURCES program/webremote_wiring_test.cpp
  LIBS pylonar_cloud_double pylonar_program pylonar_testsupport_qt OpenSSL::SSL OpenSSL::Crypto
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/main/kit/lsan.supp")

# The window's sign-in against the real service: the address first, one question; the person's
# steps through the service's page in headless Chromium.
pylonar_tests(signin_wiring_tests SOURCES program/signin_wiring_test.cpp program/signin_steps_test.cpp
  LIBS pylonar_program pylonar_cloud_service_lib pylonar_testsupport_qt OpenSSL::SSL OpenSSL::Crypto
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/main/app/program/testdata/lsan.supp")

pylonar_tests(program_tests SOURCES program/application_test.cpp program/program_test.cpp program/new_user_test.cpp program/boot_test.cpp
  program/rdp_views_test.cpp program/session_routes_test.cpp program/service_wiring_test.cpp program/link_services_test.cpp
  program/pc_stream_views_test.cpp program/linked_pcs_test.cpp program/support_helper_test.cpp
  program/tray_program_test.cpp program/usb_wiring_test.cpp program/notices_program_test.cpp
  program/settings_program_test.cpp program/host_wiring_test.cpp program/cloud_wiring_test.cpp program/designs_wiring_test.cpp
  program/designs_program_test.cpp program/look_sync_test.cpp
  program/phone_program_test.cpp program/phone_windows_program_test.cpp program/play_wiring_test.cpp program/play_art_wiring_test.cpp program/dig_program_test.cpp program/plant_program_test.cpp program/playtime_wiring_test.cpp program/support_tab_program_test.cpp
  program/cut_text_program_test.cpp
  program/season_program_test.cpp program/support_mode_program_test.cpp program/element_host_test.cpp program/relay_route_test.cpp program/phone_holder_test.cpp
  program/screenread_program_test.cpp program/codes_hotkey_program_test.cpp program/play_together_program_test.cpp program/adv_records_program_test.cpp program/play_records_program_test.cpp
  program/testdata/each_test_alone.cpp
  LIBS pylonar_cloud_double pylonar_hub_peer pylonar_program pylonar_cloud_service_lib pylonar_testsupport_qt OpenSSL::SSL OpenSSL::Crypto TIMEOUT 180
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/main/app/program/testdata/lsan.supp")
if(TARGET program_tests)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_SOURCE_DIR}/program/testdata/long_tests.cmake")
  # The RDP views' metered-network test drives the network manager's stand-in over sd-bus.
  pkg_check_modules(PYLONAR_PROGRAM_TEST_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  target_link_libraries(program_tests PRIVATE PkgConfig::PYLONAR_PROGRAM_TEST_SYSTEMD)
  add_dependencies(program_tests Pylonar screen_grab PylonarTestCloud pc_stream_host)
  target_compile_definitions(program_tests PRIVATE
    "PYLONAR_PROGRAM=\"$<TARGET_FILE:Pylonar>\""
    "PYLONAR_TEST_CLOUD_PROGRAM=\"$<TARGET_FILE:PylonarTestCloud>\""
    "PYLONAR_SCREEN_GRAB=\"$<TARGET_FILE:screen_grab>\""
    "PYLONAR_STREAM_HOST=\"$<TARGET_FILE:pc_stream_host>\""
    "PYLONAR_SHOTS=\"${CMAKE_CURRENT_BINARY_DIR}/screenshots\"")
endif()

# A device's frames view of an RDP view against the shadow server on a private Xvfb display, and
# the RDP session's tools in the program's main window there.
pkg_check_modules(PYLONAR_DESK_X11 IMPORTED_TARGET x11)
pkg_check_modules(PYLONAR_DESK_FREERDP_SERVER IMPORTED_TARGET freerdp-server2)
pkg_check_modules(PYLONAR_DESK_TURBOJPEG IMPORTED_TARGET libturbojpeg)
if(TARGET pylonar-rdp AND PYLONAR_DESK_X11_FOUND AND PYLONAR_DESK_FREERDP_SERVER_FOUND)
  pylonar_tests(program_desk_tests
    SOURCES program/desk_views_test.cpp program/rdp_tools_test.cpp ${PROJECT_SOURCE_DIR}/rdp/shadow_peer_test_support.cpp
    LIBS pylonar_program pylonar_testsupport_qt pylonar_rdp_exports pylonar_rdp_core PkgConfig::PYLONAR_DESK_X11
         PkgConfig::PYLONAR_DESK_FREERDP_SERVER PkgConfig::PYLONAR_DESK_TURBOJPEG
    TIMEOUT 120
    # The full unwinder: Qt's caches of the program's main window are found through libraries
    # built without frame pointers.
    PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/main/rdp/session/lsan.supp:fast_unwind_on_malloc=0")
  pylonar_beside_rdp(program_desk_tests)
  if(TARGET program_desk_tests)
    target_compile_definitions(program_desk_tests PRIVATE "PYLONAR_SHOTS=\"${CMAKE_CURRENT_BINARY_DIR}/screenshots\"")
  endif()
endif()
if(TARGET program_tests AND TARGET pylonar-stream)
  add_dependencies(program_tests pylonar-stream)
  target_compile_definitions(program_tests PRIVATE "PYLONAR_STREAM_LIBRARY=\"$<TARGET_FILE:pylonar-stream>\"")
endif()
