#!/bin/bash
# Runs CMD beside a private systemd-journald, in a mount namespace of its own with tmpfs over /run
# and /var/log/journal, so the host's journal (if there is one) is neither read nor written.
# Needs root (unshare -m). Without root or without systemd-journald, CMD runs as it is; a test
# that needs a journal then skips for want of its socket.
# Usage: journald-ns.sh CMD...
JOURNALD=/lib/systemd/systemd-journald
if [ "$(id -u)" != 0 ] || [ ! -x "$JOURNALD" ]; then
  exec "$@"
fi
exec unshare -m --propagation private bash -c '
  mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal
  [ -d /var/log/journal ] && mount -t tmpfs tmpfs /var/log/journal
  '"$JOURNALD"' & JPID=$!
  for i in $(seq 50); do [ -S /run/systemd/journal/socket ] && break; sleep 0.1; done
  "$@"; rc=$?
  kill $JPID; wait $JPID 2>/dev/null
  exit $rc' bash "$@"
