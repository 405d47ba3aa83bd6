# Shared by scripts/run and scripts/test: packages, the build, the services.
# shellcheck shell=bash

QUIBO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUIBO_JOBS=${QUIBO_JOBS:-$(nproc)}

as_root() {
	if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages of scripts/packages.txt that are missing.
install_packages() {
	local wanted missing=()
	wanted=$(grep -v -e '^#' -e '^$' "$QUIBO_ROOT/scripts/packages.txt")
	for pkg in $wanted; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	echo "Installing: ${missing[*]}"
	as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
	as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
	local dir=$1
	shift
	cmake -S "$QUIBO_ROOT" -B "$QUIBO_ROOT/$dir" "$@" >/dev/null
	cmake --build "$QUIBO_ROOT/$dir" -j "$QUIBO_JOBS"
}

# Starts a private X server, PulseAudio daemon with a null sink and session
# bus for the tests, exporting what their clients need. stop_services ends them.
start_services() {
	QUIBO_SERVICES_DIR=$(mktemp -d /tmp/quibo-services.XXXXXX)
	export QUIBO_SERVICES_DIR
	local run=$QUIBO_SERVICES_DIR

	# X: Xvfb picks a free display and writes its number to fd 3.
	Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
	QUIBO_XVFB_PID=$!
	local display=""
	for _ in $(seq 100); do
		display=$(tr -d '\n' <"$run/display")
		[ -n "$display" ] && break
		sleep 0.05
	done
	[ -n "$display" ] || { echo "Xvfb did not start"; cat "$run/xvfb.log"; return 1; }
	export DISPLAY=":$display"

	# PulseAudio in user mode, its own runtime folder, a null sink as default.
	mkdir -p "$run/pulse"
	export PULSE_RUNTIME_PATH="$run/pulse"
	export PULSE_STATE_PATH="$run/pulse"
	export PULSE_SERVER="unix:$run/pulse/native"
	pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
		--load="module-null-sink sink_name=quibo_test rate=48000" \
		--load="module-native-protocol-unix socket=$run/pulse/native auth-anonymous=1" \
		>"$run/pulse.log" 2>&1 &
	QUIBO_PULSE_PID=$!
	for _ in $(seq 100); do
		pactl info >/dev/null 2>&1 && break
		sleep 0.1
	done
	pactl set-default-sink quibo_test >/dev/null 2>&1 || { echo "PulseAudio did not start"; cat "$run/pulse.log"; return 1; }
	export QUIBO_TEST_SINK=quibo_test

	# A private session bus.
	local bus
	bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
	export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
	QUIBO_DBUS_PID=$(echo "$bus" | sed -n 2p)
	export SDL_AUDIODRIVER=pulseaudio
	echo "Services: DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER bus=$DBUS_SESSION_BUS_ADDRESS"
}

stop_services() {
	for pid in ${QUIBO_DBUS_PID:-} ${QUIBO_PULSE_PID:-} ${QUIBO_XVFB_PID:-}; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	[ -n "${QUIBO_SERVICES_DIR:-}" ] && rm -rf "$QUIBO_SERVICES_DIR"
	return 0
}
