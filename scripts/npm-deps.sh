#!/usr/bin/env bash
# Installs the npm packages of the test tooling from their lock files.
set -euo pipefail
cd "$(dirname "$0")/.."
for lock in $(git ls-files '*package-lock.json'); do
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
