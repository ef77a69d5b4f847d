#!/bin/bash
# Runs COMMAND as one test host, inside "ip netns exec NS" (which gives it a mount
# namespace of its own): a private /run and /etc/hosts, a system bus and an avahi-daemon of
# its own on eth0, then COMMAND in place of this shell, so that its process id stays the
# one the test started.
#   netns_host.sh FOLDER HOSTNAME COMMAND...
set -eu
folder=$1 name=$2
shift 2
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon "$folder"
cat >"$folder/bus.conf" <<EOF2
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$folder/bus.sock</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/>
<allow send_type="method_call"/><allow send_type="signal"/><allow send_type="method_return"/><allow send_type="error"/>
<allow receive_type="method_call"/><allow receive_type="signal"/><allow receive_type="method_return"/><allow receive_type="error"/>
</policy></busconfig>
EOF2
cat >"$folder/avahi.conf" <<EOF2
[server]
host-name=$name
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF2
ln -s "$folder/bus.sock" /run/dbus/system_bus_socket
dbus-daemon --config-file="$folder/bus.conf" --fork --print-pid >"$folder/bus.pid"
avahi-daemon -f "$folder/avahi.conf" --no-drop-root --no-chroot --no-rlimits \
  >"$folder/avahi.log" 2>&1 &
echo $! >"$folder/avahi.pid"
# A printer that registers before the daemon is up fails, so wait for it (30 s at most).
for ((tries = 0; tries < 600; tries++)); do
  grep -q "Server startup complete" "$folder/avahi.log" 2>/dev/null && break
  sleep 0.05
done
# The printer listens on its host name's addresses: name them without any resolver.
{
  echo "127.0.0.1 localhost"
  ip -o addr show dev eth0 scope global 2>/dev/null |
    awk -v n="$name" '{ split($4, a, "/"); print a[1], n, n ".local" }'
} >"$folder/hosts"
mount --bind "$folder/hosts" /etc/hosts
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/bus.sock"
exec "$@"
