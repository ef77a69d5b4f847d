#!/usr/bin/env bash
# scripts/install-deps.sh run by a user other than root on a machine without sudo, with
# packages missing: it must not fail with "sudo: command not found" but say what to run.
# The user, the package query and the missing sudo are stand-ins on PATH.
set -euo pipefail
script=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
printf '#!/bin/sh\necho 1000\n' >"$stubs/id"
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"       # every package is missing
printf '#!/bin/sh\necho "apt-get must not run" >&2\nexit 3\n' >"$stubs/apt-get"
ln -s "$(command -v grep)" "$stubs/grep"
chmod +x "$stubs"/*
status=0
output=$(PATH="$stubs" "$(command -v bash)" "$script" 2>&1) || status=$?
if [[ $status -ne 1 ]]; then
  echo "expected exit status 1, got $status: $output" >&2
  exit 1
fi
for words in "no sudo" "Run as root:" "apt-get install -y" "nlohmann-json3-dev"; do
  if [[ "$output" != *"$words"* ]]; then
    echo "the message lacks '$words': $output" >&2
    exit 1
  fi
done
if [[ "$output" == *"must not run"* || "$output" == *"command not found"* ]]; then
  echo "the script tried to run something it cannot: $output" >&2
  exit 1
fi
echo "install-deps: says what to run without sudo"
