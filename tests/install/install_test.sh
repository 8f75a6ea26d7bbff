#!/usr/bin/env bash
# Installs the build tree given into a temporary prefix, then configures,
# builds and runs tests/install/consumer against it with find_package(Qorin).
#   install_test.sh <build-dir> <source-dir>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/RepairDBNotification"
cmake -S "$source/tests/install/consumer" -B "$work/build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$work/build" >/dev/null
mkdir "$work/data"
"$work/build/consumer" "$work/data"
