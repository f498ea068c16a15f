#!/usr/bin/env bash
# Installs what Tavril needs, builds it, prepares its program folder with a
# fresh docs.db (only when none is there) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Tavril is built in build/program, but there is no display to show it on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it from a desktop session, or under a virtual display (for example xvfb-run from Debian's xvfb package): build/program/Tavril" >&2
  exit 1
fi
exec build/program/Tavril
