# Sourced by the project's scripts. Runs a command in a private network and
# mount namespace: only loopback exists, and the update server's host name
# (and a few test names) resolve to 127.0.0.1 through a private /etc/hosts.
# The machine's own /etc/hosts is untouched. Needs root.
#
#   quarn_sandbox <build-dir> <update-host> cmd args...
#
# The command sees QUARN_SANDBOXED=1. The Wine prefix is the build's, or the
# one named by QUARN_WINEPREFIX (or WINEPREFIX).
#
# The command runs as the lane's unprivileged user (lane.sh; the caller has
# run quarn_lane_user and handed it the build): inside the sandbox any port
# may be bound without root, and the few mounts the tests make go through a
# broker that stays root (mount_broker.py, its socket in QUARN_LANE_MOUNTS).

quarn_sandbox() {
  local build="$1" host="$2"; shift 2
  if [ "$(id -u)" -ne 0 ]; then
    echo "The hermetic network needs root (unshare -mn)." >&2
    return 1
  fi
  mkdir -p "$build/sandbox"
  local hosts="$build/sandbox/hosts"
  # Written aside and renamed: a sandbox of the same build that runs
  # meanwhile (scripts/test's background tier) has the old file mounted as
  # its /etc/hosts and must never see it cut short.
  {
    echo "127.0.0.1 localhost"
    echo "127.0.0.1 $host"
    echo "127.0.0.1 origin.test proxy.test"
    echo "::1 localhost ip6-localhost"
  } > "$hosts.$$"
  mv -f "$hosts.$$" "$hosts"
  # Wine programs inside must talk to a wineserver of the sandbox: one left
  # running outside would create their sockets outside. Let it save the
  # registry and go; end it only if it will not.
  local prefix="${WINEPREFIX:-${QUARN_WINEPREFIX:-$build/wineprefix}}"
  if ! WINEPREFIX="$prefix" quarn_lane_run timeout 20 wineserver -w >/dev/null 2>&1; then
    WINEPREFIX="$prefix" quarn_lane_run wineserver -k >/dev/null 2>&1 || true
  fi
  local broker_dir
  broker_dir="$(mktemp -d "${TMPDIR:-/tmp}/quarn-mounts.XXXXXX")"
  chown "$QUARN_LANE_UID:$QUARN_LANE_GID" "$broker_dir"
  local rc=0
  QUARN_SANDBOX_HOSTS="$(cd "$(dirname "$hosts")" && pwd)/hosts" \
  QUARN_LANE_MOUNTS="$broker_dir/socket" \
  QUARN_BROKER="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/mount_broker.py" \
  unshare -mn bash -c '
    set -e
    ip link set lo up
    # Ports below 1024 (the update server on 80) for the unprivileged user,
    # in this network namespace only.
    echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start
    mount --bind "$QUARN_SANDBOX_HOSTS" /etc/hosts
    export QUARN_SANDBOXED=1
    /usr/bin/python3 "$QUARN_BROKER" "$QUARN_LANE_MOUNTS" "$QUARN_LANE_UID" "$QUARN_LANE_GID" \
      > "$QUARN_LANE_MOUNTS.ready" &
    broker=$!
    until [ -s "$QUARN_LANE_MOUNTS.ready" ]; do
      kill -0 "$broker" 2>/dev/null || { echo "the mount broker did not start" >&2; exit 1; }
      sleep 0.1
    done
    rc=0
    setpriv --reuid="$QUARN_LANE_UID" --regid="$QUARN_LANE_GID" --clear-groups --inh-caps=-all \
      env USER="$QUARN_LANE_USER" LOGNAME="$QUARN_LANE_USER" HOME="$QUARN_LANE_HOME" "$@" || rc=$?
    kill "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
    exit $rc' quarn-sandbox "$@" || rc=$?
  rm -rf "$broker_dir"
  return $rc
}
