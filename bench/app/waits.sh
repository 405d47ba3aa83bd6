#!/usr/bin/env bash
# Counts the synchronous sends of the application (app/) that wait for a
# reply without a time limit: a SendMessage with a reply message and no
# timeouts, or with B_INFINITE_TIMEOUT, and the functions that hold one.
#   bench/app/waits.sh [SOURCE_ROOT...]     (default: this tree; several:
#   one line each, for before and after)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sources=("$@")
[ ${#sources[@]} -gt 0 ] || sources=("$root")
for source in "${sources[@]}"; do
	# A send's arguments up to its closing parenthesis, on one line.
	untimed=$(cat "$source"/app/*.cpp | tr '\n' ' ' |
		grep -o -E 'SendMessage\(&[A-Za-z]+, &reply[^;]*;' |
		grep -c -v -E 'Timeout|[0-9]{3,}' || true)
	infinite=$(cat "$source"/app/*.cpp | grep -c 'B_INFINITE_TIMEOUT' || true)
	# Where the handlers ask for the player's status (not the definitions).
	callers=$(cat "$source"/app/*.cpp | grep -v 'QuiboApp::' |
		grep -o -E '\b(PlayerStatus|IsPlaying|IsPaused|IsStopped)\(\)' | wc -l)
	printf '%s: %d synchronous sends without a time limit in app/ (%d more with B_INFINITE_TIMEOUT); %d calls of the status functions  (target: 0 untimed)\n' \
		"$source" "$untimed" "$infinite" "$callers"
done
