# What the tests that start whole programs hold at their peak (pylonar_test_share), read off
# runs of the sanitized build alone: the memory in MiB and, where a test keeps several
# processes drawing and coding pictures at once, the cores. The tests of libraries in one
# process hold 50-300 MiB and ask for nothing. The first call that matches a test decides.
if(NOT PYLONAR_TESTS)
  return()
endif()

# Two programs (a viewer and the PC it watches, a helper and the helped PC, two PCs of one
# account), each with its desktop and the service between them: 2.0-2.4 GiB.
pylonar_test_share(together_pcs_tests MEMORY 2560 PROCESSORS 2
  MATCHING "^(Backends?/OwnService(Look)?|Layouts/(Sway|Gnome)Typing|Paths/SupportHomes|SupportPcs|TwoPcClipboard|TwoPcs|WatchedPc)\\.")
pylonar_test_share(together_program_tests MEMORY 2560 PROCESSORS 2)
# The service with a program and two friends' browsers.
pylonar_test_share(together_tests MEMORY 2304 PROCESSORS 2 MATCHING "^Sqlite/CloudOwnerInviteScreen\\.")

# One program under its own X server (a session of the whole program, its windows and data):
# 0.6-1.5 GiB.
foreach(target program_tests together_pcs_tests program_desk_tests rdp_session_program_tests sftp_ui_program_tests ssh_session_program_tests
               ui_home_program_tests ui_identity_program_tests ui_power_program_tests ui_split_program_tests
               ui_start_program_tests ui_start_vnc_program_tests ui_vault_program_tests)
  pylonar_test_share(${target} MEMORY 1536)
endforeach()
# The service with a stand-in PC, a program's libraries or a browser.
pylonar_test_share(together_tests MEMORY 768)
pylonar_test_share(cloud_pages_tests MEMORY 1024)
