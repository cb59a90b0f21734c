# Sourced by the project's scripts. Waits for something that another process
# brings about (a line in its output, a port that answers).
#
#   quarn_wait_for <seconds> [--while <pid>] <condition> [args...]
#
# Runs the condition every 0.2 s and returns 0 as soon as it succeeds. It
# returns 1 when the deadline passes first, or, with --while, once the
# process <pid> has ended and the condition, run once more (for what the
# process wrote just before it ended), still fails. The condition decides;
# the deadline only bounds a wait that would never end.
#
# The condition's exit status means only "holds" (0) or "not yet" (any
# other): it never ends the wait early. Whether waiting can still help is
# told by --while alone. (A grep for the line a background process prints
# fails with 2 while its output file does not exist yet: the shell creates
# that file in the forked child, which on a busy machine often runs after
# the parent's first check. Taken as "give up", that 2 ended waits for
# processes that were starting normally.)
quarn_wait_for() {
  local seconds="$1" pid=""
  shift
  if [ "${1:-}" = --while ]; then
    pid="$2"
    shift 2
  fi
  local deadline=$((SECONDS + seconds))
  while :; do
    if "$@"; then return 0; fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      if "$@"; then return 0; fi
      return 1
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
