# Read by ctest (a test include file of each test program's folder, after the program's tests
# are listed): the program's time limit, PYLONAR_TIMEOUT seconds on a quiet machine, times the
# suite's scale PYLONAR_TEST_TIME_SCALE (testsupport/wait_limit.h reads it the same way: digits
# with at most one decimal point, at least 1 and at most 1000, else 1), set on each test named
# in the list PYLONAR_TIMED_TESTS. The test main is told the unscaled limit and scales it
# itself, so that its default wait stays half of what ctest allows.
set(pylonar_scale "$ENV{PYLONAR_TEST_TIME_SCALE}")
set(pylonar_scale_milli 1000)
if(pylonar_scale MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  set(pylonar_whole "${CMAKE_MATCH_1}")
  set(pylonar_fraction "${CMAKE_MATCH_3}000")
  string(SUBSTRING "${pylonar_fraction}" 0 3 pylonar_fraction)
  string(REGEX REPLACE "^0+([0-9])" "\\1" pylonar_whole "${pylonar_whole}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" pylonar_fraction "${pylonar_fraction}")
  string(LENGTH "${pylonar_whole}" pylonar_digits)
  if(pylonar_digits LESS 5)
    math(EXPR pylonar_milli "${pylonar_whole} * 1000 + ${pylonar_fraction}")
    if(pylonar_milli GREATER_EQUAL 1000 AND pylonar_milli LESS_EQUAL 1000000)
      set(pylonar_scale_milli ${pylonar_milli})
    endif()
  endif()
endif()
if(NOT pylonar_scale_milli EQUAL 1000 AND PYLONAR_TIMED_TESTS)
  math(EXPR pylonar_timeout "(${PYLONAR_TIMEOUT} * ${pylonar_scale_milli} + 999) / 1000")
  set_tests_properties(${PYLONAR_TIMED_TESTS} PROPERTIES TIMEOUT ${pylonar_timeout})
endif()
