#!/usr/bin/env bash
# Builds the Debian package build/tq7xx-access_1.11-1_amd64.deb (CPack, from
# the install rules in cmake/install.cmake) and checks it with lintian, which
# must report no error. Install it with
#   sudo apt install ./build/tq7xx-access_1.11-1_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
cd build
cpack -G DEB --config CPackConfig.cmake >cpack.log || { cat cpack.log >&2; exit 1; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' cpack.log)
[ -f "$deb" ] || { echo "package.sh: cpack made no package" >&2; cat cpack.log >&2; exit 1; }
echo "$deb"
if command -v lintian >/dev/null; then
  # Errors fail the build; warnings are shown.
  lintian --fail-on error --allow-root "$deb" || exit 1
fi
