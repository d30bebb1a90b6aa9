# Read by ctest after the two-PC tests' list: the two-PC account runs on its own. Beside a full
# load of other program runs its login-password step was refused now and then; alone it passes.
foreach(backend sqlite postgres)
  set_tests_properties(
    "Backends/OwnService.TheFirstPcProtectsTheAccountLetsTheSecondInAfterTheCodesAndItsHostReachesIt/${backend}  # GetParam() = \"${backend}\""
    PROPERTIES RUN_SERIAL TRUE)
endforeach()
# The support sessions between two programs in homes of their own run alone too: three sessions
# each, through the relay after a direct attempt that waits out its time, or on the direct path
# through two instances of the service.
foreach(run RelayedOnSqlite DirectOnPostgresBehindHaproxy)
  set_tests_properties(
    "Paths/SupportHomes.TheHelperControlsAndEitherSideOrTheAccountEndsTheSession/${run}  # GetParam() = ${run}"
    PROPERTIES RUN_SERIAL TRUE)
endforeach()
