#!/usr/bin/env bash
# Builds zoprt (installing what the build needs) and runs it with the given arguments on
# the built-in simulated printer, for example: ./zoprt.sh info. The build's output goes
# to build/zoprt-build.log; a build that takes a while says so on standard error.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/progress.sh
mkdir -p build && : >build/zoprt-build.log
scripts/install-deps.sh
zo_step zoprt.sh "configuring the build" build/zoprt-build.log \
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit $?
zo_step zoprt.sh "building zoprt" build/zoprt-build.log \
  cmake --build build -j"$(nproc)" --target zoprt || exit $?
exec build/tools/zoprt/zoprt "$@"
