#!/usr/bin/env bash
# Builds everything (installing what the build and the tests need, the real peers that
# the converters' and the dashboard's tests drive among them) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --with-peers
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
