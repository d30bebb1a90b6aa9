# Read by ctest after the program tests' list: the two-PC account runs on its own. Beside a full
# load of other program runs its login-password step was refused now and then; alone it passes.
foreach(backend sqlite postgres)
  set_tests_properties(
    "Backends/OwnService.TheFirstPcProtectsTheAccountLetsTheSecondInAfterTheCodesAndItsHostReachesIt/${backend}  # GetParam() = \"${backend}\""
    PROPERTIES RUN_SERIAL TRUE)
endforeach()
