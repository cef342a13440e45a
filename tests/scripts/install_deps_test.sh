#!/usr/bin/env bash
# On a machine where everything is installed (the test run installs first),
# scripts/install-deps.sh must finish without touching apt: a package name that
# dpkg never reports as installed would make every ./run and ./test update the
# package lists again, which is slow and fails without a network.
#   install_deps_test.sh <source dir>
set -euo pipefail
src=${1:?source dir}
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$fake" >"$fake/$tool"
  chmod +x "$fake/$tool"
done
if ! PATH="$fake:$PATH" "$src/scripts/install-deps.sh" >"$fake/out" 2>&1; then
  cat "$fake/out" >&2
fi
if [ -e "$fake/called" ]; then
  echo "install-deps.sh called the package manager on a machine that has everything:" >&2
  cat "$fake/called" "$fake/out" >&2
  exit 1
fi
echo "install-deps.sh left apt alone"
