#!/bin/sh
# Runs a command inside a network namespace of its own beside a private
# avahi-daemon, so that Bonjour tests browse and advertise without a packet
# leaving the namespace: its only links are loopback and a veth pair whose
# two ends are both inside, avahi is allowed on those two ends alone, and it
# talks to its clients over a private system bus (a dbus-daemon with its own
# configuration). The command sees PLINKORA_AVAHI_NETNS (the namespace's
# name) and DBUS_SYSTEM_BUS_ADDRESS (the private bus).
#
# Needs root, ip, dbus-daemon, dbus-send and avahi-daemon. Without them the
# command runs as it is and its namespace tests skip with a message.
#
#   sh tests/sim/avahi_netns.sh build/release/tests/device/wifi/device_wifi_tests --gtest_filter=*Avahi*
set -eu

run_without() {
  echo "avahi_netns: $1; the command runs without a private avahi-daemon" >&2
  shift
  exec "$@"
}

missing=""
for tool in ip dbus-daemon dbus-send avahi-daemon unshare; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  run_without "missing:$missing" "$@"
fi
if [ "$(id -u)" -ne 0 ]; then
  run_without "not root" "$@"
fi

# Named after the scratch folder, unique on the machine: a name from the
# process id could meet the namespace a killed run left behind, and the
# tests would then skip.
scratch=$(mktemp -d)
ns="plinkora-avahi-${scratch##*.}"
bus_pid=""
avahi_pid=""
cleanup() {
  status=$?
  set +e
  if [ -n "$avahi_pid" ]; then
    kill "$avahi_pid" 2>/dev/null
    wait "$avahi_pid" 2>/dev/null
  fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null; fi
  ip netns del "$ns" 2>/dev/null
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! ip netns add "$ns" 2>"$scratch/netns.log"; then
  trap - EXIT
  rm -rf "$scratch"
  run_without "no network namespace could be made ($(cat "$scratch/netns.log" 2>/dev/null))" "$@"
fi

# The link: both ends inside, up, with addresses from the documentation
# range; a packet from one end with the other's source is accepted as local.
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns ip link add pl0 type veth peer name pl1
# No duplicate-address detection, so that the IPv6 link-local addresses are
# usable at once.
in_ns sh -c '
  for setting in ipv4/conf/all/accept_local=1 ipv4/conf/all/rp_filter=0 ipv6/conf/all/accept_dad=0 \
      ipv6/conf/default/accept_dad=0 ipv6/conf/pl0/accept_dad=0 ipv6/conf/pl1/accept_dad=0; do
    echo "${setting#*=}" >"/proc/sys/net/${setting%%=*}"
  done
'
in_ns ip addr add 192.0.2.1/24 dev pl0
in_ns ip addr add 192.0.2.2/24 dev pl1
in_ns ip link set pl0 up
in_ns ip link set pl1 up

bus="$scratch/system_bus_socket"
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
# --fork returns once the bus listens.
bus_pid=$(in_ns dbus-daemon --config-file="$scratch/bus.conf" --fork --print-pid)
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus"
export DBUS_SYSTEM_BUS_ADDRESS

cat >"$scratch/avahi.conf" <<CONF
[server]
host-name=plinkora-test
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=pl0,pl1
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
[rlimits]
CONF
# avahi-daemon keeps its pid file in a fixed folder: a private mount of it
# lets several of these run at once beside any daemon of the machine. It
# also publishes the machine's static services and host names from
# /etc/avahi; empty private mounts keep them out of the namespace.
mkdir -p /run/avahi-daemon
ip netns exec "$ns" unshare --mount --propagation private sh -c '
  mount -t tmpfs plinkora-avahi /run/avahi-daemon &&
  if [ -d /etc/avahi/services ]; then mount -t tmpfs plinkora-avahi-services /etc/avahi/services; fi &&
  if [ -f /etc/avahi/hosts ]; then mount --bind /dev/null /etc/avahi/hosts; fi &&
  exec avahi-daemon --file="$1" --no-drop-root --no-chroot --no-rlimits --no-proc-title
' avahi "$scratch/avahi.conf" >"$scratch/avahi.log" 2>&1 &
avahi_pid=$!

# Ready once the daemon's host name is established (server state 2), about
# a second of probing; bounded so that a daemon that never comes up fails.
tries=0
until in_ns dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
  2>/dev/null | grep -q "int32 2"; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ] || ! kill -0 "$avahi_pid" 2>/dev/null; then
    echo "avahi_netns: avahi-daemon did not start:" >&2
    cat "$scratch/avahi.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
in_ns env PLINKORA_AVAHI_NETNS="$ns" "$@" || status=$?
exit "$status"
