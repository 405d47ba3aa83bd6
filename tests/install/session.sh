# Helpers of the install tests' sessions (sourced): waiting for a condition
# and listening to the null sink.
# shellcheck shell=bash

# wait_for CONDITION SECONDS: polls until CONDITION holds, at most SECONDS.
wait_for() {
	local until=$((SECONDS + $2))
	while [ $SECONDS -lt $until ]; do
		eval "$1" && return 0
		sleep 0.2
	done
	return 1
}

# record_sink FILE: records the test sink's monitor into FILE in the
# background (its process id in $!), for loudness, loud and quiet.
record_sink() {
	QUIBO_RECORDING=$1
	parec -d "$QUIBO_TEST_SINK.monitor" --raw --format=s16le --rate=48000 --channels=2 >"$1" &
}

# RMS (0..1) of the last half second recorded.
loudness() {
	tail -c 96000 "$QUIBO_RECORDING" | sox -t raw -r 48000 -e signed -b 16 -c 2 - -n stat 2>&1 |
		awk '/RMS +amplitude/ { print $3 }'
}
loud() { awk -v v="$(loudness)" 'BEGIN { exit !(v > 0.05) }'; }
quiet() { awk -v v="$(loudness)" 'BEGIN { exit !(v < 0.001) }'; }
