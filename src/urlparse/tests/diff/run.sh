#!/usr/bin/env bash
# Runs diff.js with the given node, else the one on the PATH.
#   run.sh <node or ""> <arguments of diff.js>
# Without node or whatwg-url the run is skipped (77), except in CI (CI=true): there a skip would hide the one check
# that sees the parser's percent-encode sets, so it fails. Builtins only, so that a PATH without node can be tried.
set -uo pipefail
node=$1
shift
[ -n "$node" ] && [ -x "$node" ] || node=$(command -v node) || node=
here=${BASH_SOURCE[0]%/*}
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
if [ -n "$node" ]; then
  "$node" "$here/diff.js" "$@"
  status=$?
else
  echo "SKIP: node is not installed"
  status=77
fi
if [ "$status" -eq 77 ] && [ "${CI:-}" = true ]; then
  echo "FAIL: CI=true and the differential run's tooling is missing (scripts/npm-deps.sh installs it)"
  exit 1
fi
exit "$status"
