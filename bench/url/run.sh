#!/usr/bin/env bash
# Builds the C++ benchmark (Release) and runs it and whatwg-url on Node.js over the same corpus.
#   bench/url/run.sh [seconds-per-run]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${URLPARSE_BENCH_BUILD:-$root/build/bench-url}"
seconds="${1:-3}"
corpus="$here/corpus.txt"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target urlparse-bench >/dev/null

diff_dir="$root/src/urlparse/tests/diff"
if [ ! -d "$diff_dir/node_modules/whatwg-url" ]; then
  (cd "$diff_dir" && npm ci --no-audit --no-fund >/dev/null)
fi

echo "corpus: $(grep -c . "$corpus") URLs ($corpus)"
cpp_line="$("$build/urlparse-bench" "$corpus" "$seconds")"
echo "$cpp_line"
js_lines="$(node "$here/bench.js" "$corpus" "$seconds")"
echo "$js_lines"

rate() { awk -F'\t' '{ sub(/ urls\/s/, "", $4); print $4 }'; }
cpp_rate="$(echo "$cpp_line" | rate)"
echo "$js_lines" | while IFS= read -r line; do
  name="$(echo "$line" | cut -f1)"
  js_rate="$(echo "$line" | rate)"
  awk -v c="$cpp_rate" -v j="$js_rate" -v n="$name" 'BEGIN { printf "ratio urlparse / %s: %.1fx\n", n, c / j }'
done
