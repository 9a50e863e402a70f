#!/usr/bin/env bash
# Prints tests/schedule/seconds.txt anew from the last test run in each build: the
# seconds each test took in the plain, address and thread builds, for the tests that
# took 5 s or more in one of them, longest first.
#   scripts/test-seconds.sh [PLAIN ADDRESS THREAD] > tests/schedule/seconds.txt
# The builds default to build, build-address and build-thread; run the test command in
# each first (CI=true bash .ci/run runs all three).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] && set -- build build-address build-thread
builds=("$@")

echo "# Seconds each longer test took in the plain, address and thread builds, written by"
echo "# scripts/test-seconds.sh from a run of the test command in each."
echo "# plain address thread test"
for column in 1 2 3; do
  # ctest's log holds "N/M Testing: NAME" and, further on, "Test time =   1.23 sec".
  awk -v column="$column" '
    /^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, ": ") + 2) }
    /^Test time = / { print column, $4, name }
  ' "${builds[column - 1]}/Testing/Temporary/LastTest.log"
done | awk '
  {
    name = $0
    sub(/^[^ ]+ [^ ]+ /, "", name)
    seconds[name, $1] = int($2 + 0.999)
    names[name] = 1
  }
  END {
    for (name in names) {
      longest = 0
      for (c = 1; c <= 3; ++c) if (seconds[name, c] > longest) longest = seconds[name, c]
      if (longest >= 5) printf "%d %d %d %d %s\n", longest, seconds[name, 1], seconds[name, 2], seconds[name, 3], name
    }
  }
' | sort -k1,1nr -k5 | cut -d ' ' -f 2-
