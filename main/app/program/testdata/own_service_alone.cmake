# Read by ctest after the program tests' list: the two-PC account runs on its own. Beside a full
# load of other program runs its login-password step was refused now and then; alone it passes.
foreach(backend sqlite postgres)
  set_tests_properties(
    "Backends/OwnService.TheFirstPcProtectsTheAccountLetsTheSecondInAfterTheCodesAndItsHostReachesIt/${backend}  # GetParam() = \"${backend}\""
    PROPERTIES RUN_SERIAL TRUE)
endforeach()
# The support session between two programs in homes of their own runs alone too: three sessions
# through the relay, each after a direct attempt that waits out its time.
set_tests_properties(
  "SupportHomes.TheHelperControlsThroughTheRelayAndEitherSideOrTheAccountEndsTheSession"
  PROPERTIES RUN_SERIAL TRUE)
