#!/bin/bash
# zoprt discover on a network of its own: a bridge in a namespace of its own and printer
# hosts each in a namespace of its own (IPP printers advertised through an avahi-daemon of
# their own, SNMP agents serving recorded Printer MIB walks, SNMP agents that are no
# printer; the last SNMP printer also has an SNMPv3 user), some links dropping packets,
# and the discovering host in one more namespace.
# Nothing here reaches an address outside these namespaces: they have no link to the
# rest of the machine, and the discovering host counts every packet it sends elsewhere.
#
# Usage: network_test.sh ZOPRT MIB_AGENT   (as root; skipped with status 77 otherwise,
# or failed when ZO_REQUIRE_PEERS=1)
set -euo pipefail

zoprt=$1
agent=$2
here=$(cd "$(dirname "$0")" && pwd)
lab="$here/lab.py"

skip() {
  if [[ ${ZO_REQUIRE_PEERS:-} == 1 ]]; then
    echo "FAIL: required but: $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root for network namespaces"
for tool in ip nft avahi-daemon dbus-daemon ippeveprinter snmpd python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# Host counts by the machine's size: 50 on 5 cores or more, else 10 a core, never below 20.
cores=$(nproc)
total=50
((cores < 5)) && total=$((cores * 10 < 20 ? 20 : cores * 10))
ipp=$((total * 3 / 5))
snmp=$((total * 3 / 10))
nonprinters=$((total - ipp - snmp))
lossy=$((total / 10))
echo "hosts: $ipp IPP, $snmp SNMP, $nonprinters no printer; $lossy lossy links ($cores cores)"

run=zd$$
work=$(mktemp -d /tmp/zoprt-discover.XXXXXX)
namespaces=()

cleanup() {
  local status=$?
  set +e
  # Every process the test started lives in one of its namespaces: stop each by its id.
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  done
  local waited=0
  while ((waited < 30)); do
    local left=0
    for ns in "${namespaces[@]}"; do
      [[ -n $(ip netns pids "$ns" 2>/dev/null) ]] && left=1
    done
    ((left == 0)) && break
    sleep 0.1
    waited=$((waited + 1))
  done
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  if ((status != 0)); then
    for log in "$work"/*/avahi.log "$work"/*/snmpd.log "$work"/*/ipp.log "$work"/*.err \
               "$work"/serve.log; do
      [[ -s $log ]] && { echo "--- $log"; tail -n "$([[ $log == *.err ]] && echo 60 || echo 5)" "$log"; }
    done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

newns() {
  ip netns add "$1"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}

# The network: a bridge in its own namespace; host N has 10.77.0.N and fd77::N on eth0.
bridge=${run}br
newns "$bridge"
ip -n "$bridge" link add br0 type bridge
ip -n "$bridge" link set br0 up
# No broadcast address is set: discovery derives it from the network, as it must for such
# an interface.
attach() {  # NAMESPACE NUMBER
  ip link add "v$2" netns "$bridge" type veth peer name eth0 netns "$1"
  ip -n "$bridge" link set "v$2" master br0 up
  ip -n "$1" addr add "10.77.0.$2/24" dev eth0
  ip -n "$1" addr add "fd77::$(printf %x "$2")/64" dev eth0 nodad
  ip -n "$1" link set eth0 up
}

client=${run}c
newns "$client"
attach "$client" 2
# Counts (and drops) anything the discovering host would send beyond the test network: it
# may reach the network's own addresses, mDNS and the link's multicast control (IGMP,
# MLD), which never leave the link.
ip netns exec "$client" nft -f - <<'RULES'
table inet zoguard {
  counter escaped { }
  chain out {
    type filter hook output priority 0;
    oifname "lo" accept
    ip daddr 10.77.0.0/24 accept
    ip daddr 224.0.0.0/24 accept
    ip6 daddr { fd77::/64, fe80::/10, ff02::/16 } accept
    counter name escaped drop
  }
}
RULES
mkdir -p "$work/client"
ip netns exec "$client" "$here/netns_host.sh" "$work/client" zdclient sleep infinity \
  >"$work/client/run.log" 2>&1 &
client_bus="unix:path=$work/client/bus.sock"

plan_printers=()
plan_nonprinters=()
addresses=()
kinds=()
walks=("$here"/data/*.snmprec)
v3_others=""
number=10
for ((i = 1; i <= ipp; i++, number++)); do
  ns=${run}h$number
  newns "$ns"
  attach "$ns" "$number"
  d="$work/h$number"
  mkdir -p "$d/spool"
  ip netns exec "$ns" "$here/netns_host.sh" "$d" "zdh$number" \
    ippeveprinter -n "zdh$number" -p 8631 -d "$d/spool" -M Acme -m "Model $i" "Printer $i" \
    >"$d/ipp.log" 2>&1 &
  plan_printers+=("{\"kind\":\"ipp\",\"address\":\"10.77.0.$number\",\"model\":\"Acme Model $i\"}")
  addresses+=("10.77.0.$number")
  kinds+=(ipp)
done
snmpd_conf() {  # FOLDER DATASET-or-empty [v3]
  {
    echo "agentAddress udp:0.0.0.0:161"
    echo "rocommunity public 10.77.0.0/24"
    if [[ ${3:-} == v3 ]]; then
      echo "createUser zdv3 SHA-256 zd-v3-auth-phrase AES zd-v3-priv-phrase"
      echo "rouser zdv3 priv"
    fi
    if [[ -n $2 ]]; then
      for tree in .1.3.6.1.2.1.43 .1.3.6.1.2.1.25.3.5 .1.3.6.1.2.1.25.3.2; do
        echo "pass_persist -p 10 $tree /usr/bin/python3 $agent $2"
      done
    fi
  } >"$1/snmpd.conf"
}
for ((i = 1; i <= snmp + nonprinters; i++, number++)); do
  ns=${run}h$number
  newns "$ns"
  attach "$ns" "$number"
  d="$work/h$number"
  mkdir -p "$d"
  if ((i <= snmp)); then
    walk=${walks[$(((i - 1) % ${#walks[@]}))]}
    serial=$(printf 'ZD-SN-%02d' "$i")
    python3 "$lab" dataset "$walk" "$serial" "$d/mib.json"
    expected=$(python3 "$lab" expect "$walk" "$serial")
    if ((i == snmp)); then
      # The last SNMP printer also has an SNMPv3 user (its persistent state stays in $d).
      snmpd_conf "$d" "$d/mib.json" v3
      v3_address=10.77.0.$number
      # Its serial as the plan expects it: none when its walk has no serial number (which
      # walk it serves depends on how many hosts the machine's cores allow).
      v3_serial=$(python3 -c 'import json, sys; print(json.loads("{" + sys.argv[1] + "}")["serial"] or "-")' "$expected")
    else
      snmpd_conf "$d" "$d/mib.json"
      v3_others+="10.77.0.$number,"
    fi
    plan_printers+=("{\"kind\":\"snmp\",\"address\":\"10.77.0.$number\",$expected}")
    modules=-hr_print,hr_device
  else
    # No printer: net-snmp's own Host Resources devices (processors, network), no Printer MIB.
    snmpd_conf "$d" ""
    v3_others+="10.77.0.$number,"
    plan_nonprinters+=("\"10.77.0.$number\"")
    modules=-hr_print
  fi
  addresses+=("10.77.0.$number")
  kinds+=(snmp)
  # net-snmp answers from the address a request was sent to, which for a broadcast is no
  # source a reply can have, so its answer is lost; a printer's agent answers from its own
  # address. Deliver the broadcast to the agent as sent to its own address, as a printer's
  # network stack would answer it.
  ip netns exec "$ns" nft -f - <<RULES
table ip zobroadcast {
  chain in {
    type filter hook prerouting priority -300;
    ip daddr 10.77.0.255 udp dport 161 notrack meta pkttype set host ip daddr set 10.77.0.$number
  }
}
RULES
  ip netns exec "$ns" env MIBS="" SNMP_PERSISTENT_DIR="$d/persist" \
    snmpd -f -Lf "$d/snmpd.log" -I "$modules" -C \
    -c "$d/snmpd.conf" -p "$d/snmpd.pid" >/dev/null 2>&1 &
done

timeout_ms=10000
join() {
  local IFS=,
  echo "$*"
}
echo "{\"printers\":[$(join "${plan_printers[@]}")],\"notPrinters\":[$(join "${plan_nonprinters[@]}")],\"timeoutMs\":$timeout_ms}" >"$work/plan.json"

# Ready: every host answers its own protocol from the discovering host (60 s at most).
deadline=$((SECONDS + 60))
ready() {  # ADDRESS KIND
  if [[ $2 == ipp ]]; then
    ip netns exec "$client" bash -c "exec 3<>/dev/tcp/$1/8631" 2>/dev/null
  else
    ip netns exec "$client" python3 "$lab" snmp-ready "$1" 2>/dev/null
  fi
}
for ((k = 0; k < ${#addresses[@]}; k++)); do
  until ready "${addresses[$k]}" "${kinds[$k]}"; do
    ((SECONDS < deadline)) || { echo "FAIL: ${addresses[$k]} (${kinds[$k]}) never answered"; exit 1; }
    sleep 0.1
  done
done
until [[ -S $work/client/bus.sock ]]; do
  ((SECONDS < deadline)) || { echo "FAIL: the discovering host has no system bus"; exit 1; }
  sleep 0.1
done
echo "all hosts answer after $SECONDS s"

# Loss on some links, both ways: the first IPP hosts and the first SNMP agents.
lossy_hosts=()
for ((i = 0; i < lossy; i++)); do
  if ((i % 2 == 0)); then n=$((10 + i / 2)); else n=$((10 + ipp + i / 2)); fi
  lossy_hosts+=("10.77.0.$n")
  ip netns exec "${run}h$n" nft -f - <<'RULES'
table inet zoloss {
  chain in { type filter hook input priority 0; numgen random mod 10 == 0 drop; }
  chain out { type filter hook output priority 0; numgen random mod 10 == 0 drop; }
}
RULES
done
echo "lossy: ${lossy_hosts[*]}"

discover() {  # OUT ARGS...
  local out=$1
  shift
  ip netns exec "$client" env DBUS_SYSTEM_BUS_ADDRESS="$client_bus" \
    ZOPRT_PORTS="$work/ports.conf" HOME="$work/client" \
    "$zoprt" --json discover "$@" >"$out" 2>"$out.err"
}

# 1. Everything found once, with its identity; nothing else; within the time-out.
started=$(date +%s%N)
discover "$work/found.json" || { echo "FAIL: discover failed"; exit 1; }
took=$((($(date +%s%N) - started) / 1000000))
echo "discover took $took ms"
python3 "$lab" check "$work/found.json" "$work/plan.json"
# The process too ends within its time-out (a margin for starting and printing).
((took <= timeout_ms + 2000)) || { echo "FAIL: discover ran $took ms"; exit 1; }

# 2. --add writes every printer as a port; then the dashboard shows each of them live.
# SNMPv3 by broadcast: every agent answers the engine discovery; only the one with the
# user answers the probe, and the others refuse it as an unknown user.
ZOPRT_SNMP_AUTH_PASS=zd-v3-auth-phrase ZOPRT_SNMP_PRIV_PASS=zd-v3-priv-phrase \
  discover "$work/v3.json" --no-dns-sd --snmp-option user=zdv3 --snmp-option auth=SHA-256 \
  --snmp-option priv=AES || { echo "FAIL: discover --snmp-version 3 failed"; exit 1; }
python3 "$lab" v3 "$work/v3.json" "$v3_address" "$v3_serial" "$v3_others" \
  "$(join "${lossy_hosts[@]}")"

discover "$work/added.json" --add --yes || { echo "FAIL: discover --add failed"; exit 1; }
python3 "$lab" added "$work/added.json" $((total - nonprinters)) "$work/ports.conf"
# A second --add adds nothing: every printer is served now.
discover "$work/again.json" --add --yes || { echo "FAIL: the second --add failed"; exit 1; }
python3 "$lab" added "$work/again.json" 0 "$work/ports.conf"

ip netns exec "$client" env ZOPRT_PORTS="$work/ports.conf" HOME="$work/client" \
  "$zoprt" serve --listen 127.0.0.1:8080 --interval 1 --quiet >"$work/serve.log" 2>&1 &
serve_pid=$!
ip netns exec "$client" python3 "$lab" live http://127.0.0.1:8080 60 $((total - nonprinters))
kill -TERM "$serve_pid"
serve_status=0
wait "$serve_pid" || serve_status=$?
# A stop by SIGTERM ends serve with the status of an interrupted run.
((serve_status == 130)) || { echo "FAIL: zoprt serve ended with status $serve_status on SIGTERM"; exit 1; }

# 3. No packet went anywhere but the test network.
escaped=$(ip netns exec "$client" nft list counter inet zoguard escaped | awk '/packets/ { print $2 }')
[[ $escaped == 0 ]] || { echo "FAIL: $escaped packets were sent beyond the test network"; exit 1; }
echo "ok: no packet left the test network"

# 4. A namespace with nothing in it (an avahi-daemon of its own, no other host): an empty
# list, within the time-out.
empty=${run}e
newns "$empty"
mkdir -p "$work/empty"
ip netns exec "$empty" "$here/netns_host.sh" "$work/empty" zdempty sleep infinity \
  >"$work/empty/run.log" 2>&1 &
deadline=$((SECONDS + 30))
until [[ -S $work/empty/bus.sock ]]; do
  ((SECONDS < deadline)) || { echo "FAIL: the empty namespace has no system bus"; exit 1; }
  sleep 0.1
done
started=$(date +%s%N)
ip netns exec "$empty" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/empty/bus.sock" \
  HOME="$work/empty" "$zoprt" --json discover >"$work/empty.json" 2>"$work/empty.err"
took=$((($(date +%s%N) - started) / 1000000))
python3 "$lab" empty "$work/empty.json" "$took" $((timeout_ms + 2000))
