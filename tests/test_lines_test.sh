#!/usr/bin/env bash
# scripts/test-lines.sh on the output of a real ctest: a GoogleTest skip and a script's
# skip each show their reason on their result line and in the closing list, and no
# result line carries the padding of the longest name.
#   tests/test_lines_test.sh ROOT
set -euo pipefail
root="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

long=$(printf 'Long.Name%.0s' {1..30})
cat >"$work/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(lines NONE)
enable_testing()
add_test(NAME slow COMMAND sleep 2)
add_test(NAME Suite.Skips COMMAND sh -c "echo '[ RUN      ] Suite.Skips'; echo 'a_test.cpp:12: Skipped'; echo 'skipped: no disk & no time'; echo; echo '[  SKIPPED ] Suite.Skips (0 ms)'")
set_tests_properties(Suite.Skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME script_skips COMMAND sh -c "echo 'skipped: curl is not installed'; exit 77")
set_tests_properties(script_skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME passes COMMAND true)
add_test(NAME $long COMMAND true)
EOF
cmake -S "$work" -B "$work/build" >/dev/null
# The skipped tests end while another still runs, before ctest's log is complete.
out=$(ctest --test-dir "$work/build" -j 3 | bash "$root/scripts/test-lines.sh" "$work/build")
echo "$out"

status=0
expect() {
  grep -qF -- "$1" <<<"$out" || { echo "missing: $1"; status=1; }
}
expect 'Test #2: Suite.Skips ***Skipped'
expect 'sec: no disk & no time'
expect '2 - Suite.Skips (Skipped: no disk & no time)'
expect 'Test #3: script_skips ***Skipped'
expect 'sec: curl is not installed'
expect '3 - script_skips (Skipped: curl is not installed)'
if grep -E 'Test +#4: passes' <<<"$out" | grep -qF '...'; then
  echo "a result line is padded"
  status=1
fi
exit "$status"
