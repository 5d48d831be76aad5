#!/bin/bash
# Runs CMD beside a private systemd-journald, in a mount namespace of its own with tmpfs over /run
# and /var/log/journal, so the host's journal (if there is one) is neither read nor written.
# That needs root with CAP_SYS_ADMIN (unshare -m, mount). Where there is none (not root, or an
# unprivileged container), CMD runs against the file backend instead: it gets the reason in
# QUILLORA_JOURNAL_FALLBACK, and a line in the output says so. Without systemd-journald at all,
# CMD runs as it is and a test that needs a journal reports it missing.
# Usage: journald-ns.sh CMD...
JOURNALD=/lib/systemd/systemd-journald
if [ ! -x "$JOURNALD" ]; then
  exec "$@"
fi

# Whether a private mount namespace can be made and mounted in: tried on a throwaway directory,
# in a namespace that ends with the try.
why=""
if [ "$(id -u)" != 0 ]; then
  why="not root, so no private journald can be started"
else
  probe=$(mktemp -d)
  if ! err=$(unshare -m --propagation private mount -t tmpfs tmpfs "$probe" 2>&1); then
    why="root here cannot make a private mount namespace (no CAP_SYS_ADMIN?): ${err//$'\n'/ }"
  fi
  rmdir "$probe"
fi
if [ -n "$why" ]; then
  QUILLORA_JOURNAL_FALLBACK="$why" "$@"
  rc=$?
  echo "journald-ns: NOTE: the journald tests ran against the file backend, not journald: $why"
  exit $rc
fi

exec unshare -m --propagation private bash -c '
  mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal
  [ -d /var/log/journal ] && mount -t tmpfs tmpfs /var/log/journal
  '"$JOURNALD"' & JPID=$!
  # Until the socket is there; a journald that exits ends the wait (the test then reports it).
  for i in $(seq 600); do
    [ -S /run/systemd/journal/socket ] && break
    kill -0 $JPID 2>/dev/null || break
    sleep 0.1
  done
  [ -S /run/systemd/journal/socket ] || echo "journald-ns: systemd-journald did not start" >&2
  "$@"; rc=$?
  kill $JPID; wait $JPID 2>/dev/null
  exit $rc' bash "$@"
