#!/usr/bin/env bash
# Renders the icon's PNG sizes from the SVG (rsvg-convert, from librsvg2-bin,
# which scripts/install-deps.sh installs). Run after changing the SVG; the
# PNGs are committed so that building needs no renderer.
set -euo pipefail
cd "$(dirname "$0")"
id=io.github.tq7xx.Access
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" "$id.svg" -o "${size}x${size}/$id.png"
done
