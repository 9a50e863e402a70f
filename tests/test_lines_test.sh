#!/usr/bin/env bash
# scripts/test-lines.sh on the output of a real ctest: a GoogleTest skip and a script's
# skip each show their reason on their result line and in the closing list, no result
# line carries the padding of the longest name, and a failed test's assertions are told
# again at the end, without the log lines around them.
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
add_test(NAME Suite.Fails COMMAND sh -c "echo '2026-12-13T10:00:00.000Z info [mesk] before'; echo 'a_test.cpp:40: Failure'; echo 'Expected: (spoke) > (0), actual: 0 vs 0'; echo 'no id spoke'; echo '2026-12-13T10:00:01.000Z info [mesk] after'; echo '[  FAILED  ] Suite.Fails (5 ms)'; exit 1")
add_test(NAME races COMMAND sh -c "echo 'WARNING: ThreadSanitizer: data race (pid=7)'; echo '  Write of size 8'; echo 'SUMMARY: ThreadSanitizer: data race a.cpp:3 in f'; exit 66")
add_test(NAME $long COMMAND true)
EOF
cmake -S "$work" -B "$work/build" >/dev/null
# The skipped tests end while another still runs, before ctest's log is complete.
out=$(ctest --test-dir "$work/build" -j 3 --output-on-failure | bash "$root/scripts/test-lines.sh" "$work/build" || true)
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
why=$(sed -n '/^Why the tests failed:$/,$p' <<<"$out")
expected_why=$(printf '%s\n' 'Why the tests failed:' 'Suite.Fails: Failed' '  a_test.cpp:40: Failure' \
  '  Expected: (spoke) > (0), actual: 0 vs 0' '  no id spoke' 'races: Failed' \
  '  WARNING: ThreadSanitizer: data race (pid=7)' '  SUMMARY: ThreadSanitizer: data race a.cpp:3 in f')
if [ "$(sed 's/Failed .*sec$/Failed/' <<<"$why" | sort)" != "$(sort <<<"$expected_why")" ]; then
  echo "the failure is not told at the end as expected:"
  echo "$why"
  status=1
fi
if grep -E 'Test +#4: passes' <<<"$out" | grep -qF '...'; then
  echo "a result line is padded"
  status=1
fi
exit "$status"
