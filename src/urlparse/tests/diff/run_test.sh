#!/usr/bin/env bash
# run.sh without its tooling: skipped outside CI, failed in CI.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the runner with no node_modules beside it.
cp "$here/run.sh" "$here/diff.js" "$work/"
node=$(command -v node || true)
failures=0
expect() {
  local want=$1 what=$2 got
  shift 2
  "$@" >"$work/out" 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $what: exit $got, expected $want"
    sed 's/^/  | /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: $what: exit $got"
  fi
}
for ci in "" false true; do
  want=77
  [ "$ci" = true ] && want=1
  if [ -n "$node" ]; then
    expect "$want" "no whatwg-url, CI=$ci" env CI="$ci" bash "$work/run.sh" "$node" --cli /bin/false
  fi
  expect "$want" "no node, CI=$ci" env CI="$ci" PATH="$work/no-such-folder" /bin/bash "$work/run.sh" "" --cli /bin/false
  expect "$want" "a node path that is gone, CI=$ci" env CI="$ci" PATH="$work/no-such-folder" /bin/bash "$work/run.sh" \
    "$work/gone/node" --cli /bin/false
done
exit $((failures > 0))
