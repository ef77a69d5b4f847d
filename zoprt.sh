#!/usr/bin/env bash
# Builds zoprt (installing what the build needs) and runs it with the given arguments on
# the built-in simulated printer, for example: ./zoprt.sh info
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target zoprt >/dev/null
exec build/tools/zoprt/zoprt "$@"
