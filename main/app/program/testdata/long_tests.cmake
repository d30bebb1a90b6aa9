# Read by ctest after the program tests' list. Twelve starts of the whole program one after the other: on a busy machine each start takes
# many times what it takes alone, so the loop has more than one program test's time.
set_tests_properties("NewUser.FreshStartsKeepTheSettingsTheyWrite" PROPERTIES TIMEOUT 900)
