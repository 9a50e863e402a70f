# Sourced by the benches that run one core alone: a network namespace NAME with eth0 at
# SUBNET.1/24 on a bridge of its own (namespace BRIDGE), so that nothing leaves the
# machine, and a hosts file that sends the cloud's name to nowhere.
#   lone_namespace_up NAME BRIDGE SUBNET     lone_namespace_down NAME BRIDGE

lone_namespace_up() {
  local name=$1 bridge=$2 subnet=$3
  ip netns add "$bridge"
  ip -n "$bridge" link add br0 type bridge
  ip -n "$bridge" link set br0 up
  ip netns add "$name"
  ip -n "$name" link set lo up
  ip -n "$name" link add eth0 type veth peer name p0 netns "$bridge"
  ip -n "$bridge" link set p0 master br0 up
  ip -n "$name" addr add "$subnet.1/24" brd + dev eth0
  ip -n "$name" link set eth0 up
  mkdir -p "/etc/netns/$name"
  printf '127.0.0.1 localhost\n127.0.0.1 cloud.mesk.internal\n' >"/etc/netns/$name/hosts"
  printf 'nameserver 127.0.0.1\n' >"/etc/netns/$name/resolv.conf"
}

# Kills what still runs in the namespace and removes both.
lone_namespace_down() {
  local name=$1 bridge=$2 pid
  for pid in $(ip netns pids "$name" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  ip netns del "$name" 2>/dev/null
  ip netns del "$bridge" 2>/dev/null
  rm -rf "/etc/netns/$name"
  rmdir /etc/netns 2>/dev/null
  return 0
}
