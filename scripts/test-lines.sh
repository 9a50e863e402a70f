#!/usr/bin/env bash
# Reads ctest's console output and passes it on, line by line as it comes, with short
# result lines and each skipped test's reason; ctest pads every name to the longest
# one, and tells why a test was skipped only in its log. At the end it tells again the
# assertions each failed test reported.
#   ctest --test-dir BUILD ... | scripts/test-lines.sh BUILD
# The reason is the message of a GoogleTest skip, or a line "skipped: WHY" of a script.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"

# reason NAME: why the test NAME was skipped, from its output in ctest's log. ctest
# writes a test's output there before the test's result line; while it runs, the log
# has the name it gets once complete, with ".tmp" after it (until ctest renames it).
reason() {
  scan "$log.tmp" "$1" 2>/dev/null || scan "$log" "$1" 2>/dev/null || true
}
# scan FILE NAME: the reason as one log file tells it.
scan() {
  awk -v name="$2" '
    /^[0-9]+\/[0-9]+ Testing: / {
      mine = substr($0, index($0, ": ") + 2) == name
      output = taking = 0
      next
    }
    $0 == "Output:" { output = 1; next }
    $0 == "<end of output>" { output = 0; next }
    !mine || !output { next }
    /: Skipped$/ { taking = 1; why = ""; next }
    taking {
      if ($0 == "" || $0 ~ /^\[  SKIPPED \]/) taking = 0
      else why = why (why == "" ? "" : " ") $0
      next
    }
    why == "" && /skipped: / { why = substr($0, index($0, "skipped: ")) }
    END { sub(/^skipped: /, "", why); print why }
  ' "$1"
}

result='^( *[0-9]+/[0-9]+ Test +#[0-9]+: )(.*) \.\.\.+ ?(.*)$'
skipped='^(	 *[0-9]+ - )(.*) \(Skipped\)$'
# A failed test's output follows its result line; its assertions' words (a line ending
# in ": Failure" and those after it, up to a blank or a log line) and a sanitizer's
# verdicts are told again at the end, where they are not lost among the logs of the
# programs it ran.
failing=""
taking=0
why_failed=()
while IFS= read -r line; do
  if [[ $line =~ $result ]]; then
    name="${BASH_REMATCH[2]}"
    line="${BASH_REMATCH[1]}$name ${BASH_REMATCH[3]}"
    failing=""
    taking=0
    if [[ ${BASH_REMATCH[3]} == '***Skipped'* ]]; then
      why=$(reason "$name")
      [ -n "$why" ] && line="$line: $why"
    elif [[ ${BASH_REMATCH[3]} == '***'* ]]; then
      failing="$name"
      why_failed+=("$name: ${BASH_REMATCH[3]#\*\*\*}")
    fi
  elif [[ $line =~ $skipped ]]; then
    why=$(reason "${BASH_REMATCH[2]}")
    [ -n "$why" ] && line="${BASH_REMATCH[1]}${BASH_REMATCH[2]} (Skipped: $why)"
  elif [[ $line =~ ^\ +Start\ +[0-9]+: ]]; then
    failing=""
    taking=0
  elif [ -n "$failing" ]; then
    if [[ $line == *': Failure' ]]; then
      taking=6
    elif [ -z "$line" ] || [[ $line =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T ]] || [[ $line == '['* ]]; then
      taking=0
    fi
    if [ "$taking" -gt 0 ]; then
      why_failed+=("  ${line:0:400}")
      taking=$((taking - 1))
    elif [[ $line =~ Sanitizer:|^SUMMARY:|runtime\ error: ]]; then
      why_failed+=("  ${line:0:400}")
    fi
  fi
  printf '%s\n' "$line"
done
if [ "${#why_failed[@]}" -gt 0 ]; then
  printf '\nWhy the tests failed:\n'
  printf '%s\n' "${why_failed[@]}"
fi
