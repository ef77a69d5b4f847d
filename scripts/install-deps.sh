#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Usage: scripts/install-deps.sh [--with-clang] [--with-peers]
#   --with-clang: also the sanitizer/fuzzer toolchain
#   --with-peers: also the peers that tests drive: the IPP printers and the SNMP agent that
#                 the converters' tests start, headless chromium and its driver for the
#                 dashboard's browser tests, the Prometheus checkers, the PostgreSQL server
#                 that the history tests start, and for the discovery test's network of
#                 namespaces avahi-daemon, nftables and ip
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libcups2-dev libgnutls28-dev libsnmp-dev
          libcpp-httplib-dev libavahi-client-dev libsqlite3-dev libpq-dev libssl-dev zlib1g-dev)
for option in "$@"; do
  case "$option" in
    --with-clang) packages+=(clang libclang-rt-14-dev) ;;
    --with-peers) packages+=(cups-ipp-utils lprint dbus-daemon snmpd snmp python3 chromium
                             chromium-driver python3-selenium prometheus
                             python3-prometheus-client avahi-daemon nftables iproute2
                             postgresql) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing and there is no sudo to install them." >&2
    echo "Run as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
    echo "(for example: su -c 'apt-get update && apt-get install -y ${missing[*]}')" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
