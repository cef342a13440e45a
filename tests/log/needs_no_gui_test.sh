#!/usr/bin/env bash
# tq7xx-log runs where there is no display: neither it nor a library it
# loads may need Qt's GUI or widget libraries.
#   needs_no_gui_test.sh <tq7xx-log>
set -euo pipefail
bin=${1:?tq7xx-log}
direct=$(readelf -d "$bin" | awk '/NEEDED/ {print $NF}')
if ! grep -q 'libQt6Core' <<<"$direct"; then
  echo "libQt6Core is not among the libraries readelf lists for $bin: the check reads the wrong thing" >&2
  exit 1
fi
all=$(ldd "$bin")
if grep -E 'libQt6(Gui|Widgets|OpenGL|PrintSupport)' <<<"$all"; then
  echo "$bin needs a GUI library" >&2
  exit 1
fi
