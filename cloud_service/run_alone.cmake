# Read by ctest after the service tests' list: the test that compares a known device's calls
# beside a stranger with its quiet figures runs on its own, so that the machine's other work
# does not decide the ratio it checks.
foreach(backend sqlite postgres)
  set_tests_properties(
    "Backends/CloudHostile.AStrangerAskingAgainAtOnceLeavesAKnownDevicesCallsWithinTwiceTheirQuietTimes/${backend}  # GetParam() = \"${backend}\""
    PROPERTIES RUN_SERIAL TRUE)
endforeach()
