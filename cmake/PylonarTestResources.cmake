# Writes the memory the tests may hold at once, in shares of PYLONAR_TEST_SHARE_MIB, as ctest's
# resource file PYLONAR_TEST_RESOURCES_FILE: what the machine has available when the tests start
# (MemAvailable: neither the memory a build or other work beside the tests holds, nor what the
# system keeps), less 2 GiB for the tests that ask for no share; never more than the machine's
# memory less 4 GiB, and never fewer shares than the largest test asks for, so that a full
# machine still runs the suite, one such test at a time.
# Run at configure time and, through the top folder's test include file, by ctest each time it
# starts, before it reads the file. The file is replaced whole, so that another ctest starting
# at the same moment reads one file or the other, never a part.
set(total_mib 16384)
set(available_mib "")
if(EXISTS /proc/meminfo)
  file(STRINGS /proc/meminfo lines REGEX "^Mem(Total|Available):")
  foreach(line IN LISTS lines)
    if(line MATCHES "^MemTotal: *([0-9]+) kB")
      math(EXPR total_mib "${CMAKE_MATCH_1} / 1024")
    elseif(line MATCHES "^MemAvailable: *([0-9]+) kB")
      math(EXPR available_mib "${CMAKE_MATCH_1} / 1024")
    endif()
  endforeach()
endif()
math(EXPR most "(${total_mib} - 4096) / ${PYLONAR_TEST_SHARE_MIB}")
if(available_mib STREQUAL "")
  set(shares ${most})
else()
  math(EXPR shares "(${available_mib} - 2048) / ${PYLONAR_TEST_SHARE_MIB}")
  if(shares GREATER most)
    set(shares ${most})
  endif()
endif()
# The largest test's share (cmake/PylonarTestShares.cmake) and a little more.
if(shares LESS 12)
  set(shares 12)
endif()
string(RANDOM LENGTH 12 part)
file(WRITE "${PYLONAR_TEST_RESOURCES_FILE}.${part}"
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"memory\": [{\"id\": \"0\", \"slots\": ${shares}}]}]}\n")
file(RENAME "${PYLONAR_TEST_RESOURCES_FILE}.${part}" "${PYLONAR_TEST_RESOURCES_FILE}")
