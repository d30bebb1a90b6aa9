#!/bin/sh
# Stands in for pylonar-update in the release tests: records how it was started (the number
# of arguments, its working folder and each argument on a line of its own) in the file named
# by PYLONAR_UPDATER_RECORD, and ends.
out="${PYLONAR_UPDATER_RECORD:?}"
{
  echo "argc=$#"
  echo "cwd=$(pwd)"
  for a in "$@"; do echo "arg=$a"; done
} > "$out.part" && mv "$out.part" "$out"
