#!/usr/bin/env bash
# Every global of the program's library can be reached from every file of the
# program. A one-word name there (offset, child, buf) is one that another file
# may well take for its own, so such state lives in the file that uses it or,
# when modules share it, in the owning module's header under a longer name.
#   program_globals_test.sh <program library>... (the program's and the
#   unit layer's)
set -euo pipefail
: "${1:?program library}"
# Defined data with external linkage; C++ leaves the names of such variables
# unmangled.
globals=$(nm --defined-only --extern-only "$@" |
          awk 'NF == 3 && $2 ~ /^[BDGRSV]$/ {print $3}' | sort -u)
if ! grep -qx comMgr <<<"$globals"; then
  echo "comMgr is not among the globals nm lists for $*: the check reads the wrong thing" >&2
  exit 1
fi
bad=$(grep -x '[a-z]*' <<<"$globals" || true)
if [ -n "$bad" ]; then
  echo "program-wide globals with one-word names:" $bad >&2
  exit 1
fi
