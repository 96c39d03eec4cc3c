#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix (created on first
# use), with Wine's own diagnostics off and the carriage returns of the
# program's output removed. The exit status is the program's.
# Usage: scripts/wine_run.sh WINEPREFIX PROGRAM [ARGS...]
set -uo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs here need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Windows programs find no X display unless one is named for them.
if [[ -n "${FW_WINE_DISPLAY:-}" ]]; then export DISPLAY=$FW_WINE_DISPLAY; else unset DISPLAY; fi
mkdir -p "$WINEPREFIX"
# The output goes through files: Wine's service processes, started by the
# first program and kept by a persistent server, inherit its descriptors,
# and a pipe they held would never reach its end for the caller.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit "$status"
