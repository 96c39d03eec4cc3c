#!/usr/bin/env bash
# Starts or stops one persistent Wine server (and Wine's services) for a
# batch of runs in the prefix, so that each run starts in a fraction of a
# second. Nothing they leave running holds the caller's output open.
# Usage: scripts/wine_server.sh start|stop WINEPREFIX
set -euo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$WINEPREFIX"
case $1 in
  start)
    # Refused when a server already runs for the prefix, which serves too.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # Creates the prefix on the first run and starts the services.
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop) wineserver -k </dev/null >/dev/null 2>&1 || true ;;
  *) echo "usage: $0 start|stop WINEPREFIX" >&2; exit 2 ;;
esac
