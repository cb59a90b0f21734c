# Sourced by the project's scripts. The Wine lane runs Windows programs as an
# unprivileged Unix user, so that Wine meets read-only files and the rights
# of other users as a Windows program on a real machine does: as root, Wine
# opens read-only files for writing as it pleases. Root only builds the
# sandbox (namespaces, mounts) and installs packages.
#
#   quarn_lane_user              create the lane's user if needed; sets
#                                QUARN_LANE_UID / QUARN_LANE_GID
#   quarn_lane_own PATH...       hand PATHs (recursively) to the lane's user
#                                and let it reach them through their parents
#   quarn_lane_run CMD...        run CMD as the lane's user (from root)
#
# QUARN_LANE_USER names the user (default quarn-lane, a system user without
# a home or a login shell, made on first use). QUARN_LANE_USER=root runs the
# lane as root, only to compare what Wine does there.

export QUARN_LANE_USER="${QUARN_LANE_USER:-quarn-lane}"

quarn_lane_user() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "The Wine lane drops to the user $QUARN_LANE_USER and needs root to set it up." >&2
    return 1
  fi
  if ! getent passwd "$QUARN_LANE_USER" >/dev/null; then
    # Another tree may be creating it at the same moment: its success is ours.
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$QUARN_LANE_USER" 2>/dev/null ||
      getent passwd "$QUARN_LANE_USER" >/dev/null || {
        echo "Cannot create the Wine lane's user $QUARN_LANE_USER (useradd)." >&2
        return 1
      }
  fi
  QUARN_LANE_UID="$(id -u "$QUARN_LANE_USER")"
  QUARN_LANE_GID="$(id -g "$QUARN_LANE_USER")"
  if [ "$QUARN_LANE_UID" -eq 0 ]; then
    echo "Note: the Wine lane runs as root (QUARN_LANE_USER=$QUARN_LANE_USER): Wine then writes read-only files." >&2
  fi
  export QUARN_LANE_UID QUARN_LANE_GID
}

quarn_lane_run() {
  setpriv --reuid="$QUARN_LANE_UID" --regid="$QUARN_LANE_GID" --clear-groups \
    --inh-caps=-all env USER="$QUARN_LANE_USER" LOGNAME="$QUARN_LANE_USER" "$@"
}

# Gives the lane's user traversal (only) of each parent folder it cannot
# pass, with an access list entry for that user alone: a fresh clone may lie
# below a folder private to root.
quarn_lane_reach() {
  local path="$1" dir
  quarn_lane_run test -x "$path" 2>/dev/null && return 0
  dir="$path"
  local parents=()
  while [ "$dir" != / ]; do
    parents=("$dir" "${parents[@]}")
    dir="$(dirname "$dir")"
  done
  for dir in "${parents[@]}"; do
    quarn_lane_run test -x "$dir" 2>/dev/null && continue
    if ! command -v setfacl >/dev/null || ! setfacl -m "u:$QUARN_LANE_USER:x" "$dir"; then
      echo "The Wine lane's user $QUARN_LANE_USER cannot reach $dir (install acl, or make it searchable)." >&2
      return 1
    fi
  done
}

quarn_lane_own() {
  local path
  for path in "$@"; do
    mkdir -p "$path"
    path="$(cd "$path" && pwd)"
    quarn_lane_reach "$path" || return 1
    # Symbolic links (the prefix's drive links) are changed, not followed.
    # Another sandbox of the same build (the slow tier's, in a prefix of its
    # own) may be deleting files meanwhile: chown goes on past a file that
    # vanished and then only says so.
    chown -R -h "$QUARN_LANE_UID:$QUARN_LANE_GID" "$path" 2>/dev/null || true
  done
}
