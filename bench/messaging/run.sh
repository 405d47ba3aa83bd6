#!/usr/bin/env bash
# Messaging figures of two builds in one run, the older one first:
#   bench/messaging/run.sh OLD_BUILD_DIR [NEW_BUILD_DIR]   (default: build)
# Round trips come from each build's bench_messaging (its client and its
# server), the server figures from this build's bench_messaging_server
# against each build's quibo-test-app.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$root/build}" && pwd)
for build in "$old" "$new"; do
	echo "== round trips: $build"
	"$build/bin/bench_messaging" --benchmark_filter='^$' 2>/dev/null | grep -v '^Failed'
done
echo "== listening side"
"$new/bin/bench_messaging_server" "$old" "$new"
