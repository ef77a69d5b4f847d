#!/usr/bin/env bash
# Builds everything (installing what the build and the tests need, the real peers that
# the converters' and the dashboard's tests drive among them) and runs every test. The
# build's output goes to build/test-build.log; its progress shows on standard error.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/progress.sh
mkdir -p build && : >build/test-build.log
echo "test.sh: checking the packages that the build and the tests need" >&2
scripts/install-deps.sh --with-peers
zo_step test.sh "configuring the build" build/test-build.log \
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit $?
zo_step test.sh "building everything" build/test-build.log \
  cmake --build build -j"$(nproc)" || exit $?
echo "test.sh: running the tests" >&2
ctest --test-dir build --output-on-failure -j"$(nproc)"
