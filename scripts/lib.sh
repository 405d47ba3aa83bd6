# Shared by scripts/run and scripts/test: packages, the build, the services.
# shellcheck shell=bash

QUIBO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUIBO_JOBS=${QUIBO_JOBS:-$(nproc)}

# package_list NAME...: the packages of scripts/packages-NAME.txt.
package_list() {
	local name
	for name in "$@"; do
		grep -v -e '^#' -e '^$' "$QUIBO_ROOT/scripts/packages-$name.txt"
	done
}

# install_packages PACKAGE...: installs those that are missing, as root or
# through sudo, and never removes a package to do so. Where neither can be had without a question (no sudo, or
# sudo wants a password and there is no terminal to ask on) it names the
# missing packages and the command to run as root, and exits 1.
install_packages() {
	local pkg missing=()
	for pkg in "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	local line="apt-get install --no-install-recommends ${missing[*]}"
	local root=()
	if [ "$(id -u)" -ne 0 ]; then
		if ! command -v sudo >/dev/null 2>&1; then
			root=(none)
		elif [ -t 0 ]; then
			root=(sudo)
		elif sudo -n true 2>/dev/null; then
			root=(sudo -n)
		else
			root=(none)
		fi
	fi
	if [ "${root[*]}" = none ]; then
		echo "Missing Debian packages: ${missing[*]}" >&2
		echo "Install them as root, then run this again:" >&2
		echo "  $line" >&2
		exit 1
	fi
	echo "Installing: ${missing[*]}"
	if ! "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
		! "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-remove "${missing[@]}"; then
		echo "Could not install: ${missing[*]}. As root, run:" >&2
		echo "  apt-get update && $line" >&2
		exit 1
	fi
}

# The pulse servers the sound tests can run under, by the programs that are
# on the machine: "pulseaudio" and "pipewire" (pipewire-pulse with
# WirePlumber). QUIBO_SOUND_SERVERS chooses instead.
installed_sound_servers() {
	local servers=()
	command -v pulseaudio >/dev/null 2>&1 && servers+=(pulseaudio)
	command -v pipewire >/dev/null 2>&1 && command -v pipewire-pulse >/dev/null 2>&1 &&
		command -v wireplumber >/dev/null 2>&1 && servers+=(pipewire)
	echo "${servers[*]}"
}

# The Debian packages of a sound server.
sound_server_packages() {
	case $1 in
	pulseaudio) echo pulseaudio ;;
	pipewire) echo pipewire pipewire-pulse wireplumber ;;
	*) echo "unknown sound server: $1 (pulseaudio or pipewire)" >&2; return 1 ;;
	esac
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
	local dir=$1
	shift
	cmake -S "$QUIBO_ROOT" -B "$QUIBO_ROOT/$dir" "$@" >/dev/null
	cmake --build "$QUIBO_ROOT/$dir" -j "$QUIBO_JOBS"
}

# check_thread_safety DIR: compiles, syntax only, every project source of
# DIR's compile_commands.json with clang's thread-safety analysis as errors
# (-Wthread-safety -Werror), $QUIBO_JOBS files at a time. Each file keeps its
# own include paths, defines and language flags; its warning, optimisation
# and output flags are left out (some are GCC's own), so this checks the
# thread rules alone.
check_thread_safety() {
	local db="$QUIBO_ROOT/$1/compile_commands.json"
	echo "== Thread-safety analysis (clang, $(jq length "$db") files)"
	# shellcheck disable=SC2016 # $1 is the inner shell's
	jq -r '.[] | .directory + "\t" + .file + "\t" + .command' "$db" |
		xargs -d '\n' -P "$QUIBO_JOBS" -I{} bash -c '_thread_safety_file "$1"' _ {}
}

# build_fuzzers DIR: builds every libFuzzer target of the build in DIR (the
# targets named *_fuzzer; they are made with clang whatever compiler the
# build uses, and compile their sources themselves), so a fuzzer that no
# longer compiles or links fails the run. The corpora are replayed by ctest.
# The build is up to date, so the targets (each one compiler run) are built
# side by side, $QUIBO_JOBS at a time.
build_fuzzers() {
	local build=$QUIBO_ROOT/$1
	local -a targets
	mapfile -t targets < <(cmake --build "$build" --target help | grep -oE '\b[A-Za-z0-9_]+_fuzzer\b' | sort -u)
	echo "== Fuzz targets (clang): ${targets[*]:-none}"
	[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target: is clang++ installed?" >&2; return 1; }
	printf '%s\n' "${targets[@]}" | xargs -P "$QUIBO_JOBS" -I{} cmake --build "$build" --target {} >/dev/null
}

# One line of check_thread_safety: folder, source and command, tab-separated.
_thread_safety_file() {
	local dir file command word next=0
	IFS=$'\t' read -r dir file command <<<"$1"
	local -a words flags=()
	eval "words=($command)"
	for word in "${words[@]:1}"; do
		if [ $next = 1 ]; then
			flags+=("$word")
			next=0
			continue
		fi
		case $word in
		-isystem | -include) flags+=("$word"); next=1 ;;
		-I* | -D* | -U* | -std=* | -pthread | -fPIC | -fPIE | -fvisibility*) flags+=("$word") ;;
		esac
	done
	cd "$dir" && clang++ -fsyntax-only -Wthread-safety -Werror "${flags[@]}" "$file"
}
export -f _thread_safety_file

# start_services [SERVER]: starts a private X server, session bus and sound
# server (pulseaudio or pipewire; by default the first the machine has) with
# a null sink as the default, exporting what their clients need.
# stop_services ends them.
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
	# The windows go to the private X server, not to the Wayland session
	# that runs the tests; the Wayland tests start a compositor of their own.
	unset WAYLAND_DISPLAY

	# A private session bus (WirePlumber wants one too).
	local bus
	bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
	DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
	export DBUS_SESSION_BUS_ADDRESS
	QUIBO_DBUS_PID=$(echo "$bus" | sed -n 2p)
	export SDL_AUDIODRIVER=pulseaudio

	local server=${1:-}
	[ -n "$server" ] || read -r server _ <<<"$(installed_sound_servers) pulseaudio"
	start_sound_server "$server" || return 1
	echo "Services: DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER ($QUIBO_SOUND_SERVER) bus=$DBUS_SESSION_BUS_ADDRESS"
}

# start_sound_server pulseaudio|pipewire: a pulse server of its own, in
# its own runtime folder, with the null sink quibo_test as its default.
# Nothing of the user's sound set-up is read or changed.
start_sound_server() {
	local server=$1 run=$QUIBO_SERVICES_DIR/$1
	mkdir -m 700 "$run"
	QUIBO_SOUND_PIDS=()
	case $server in
	pulseaudio)
		export PULSE_RUNTIME_PATH="$run"
		export PULSE_STATE_PATH="$run"
		export PULSE_SERVER="unix:$run/native"
		# Off the session bus: tests start servers of their own, and only one
		# can hold its bus name.
		env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
			--load="module-native-protocol-unix socket=$run/native auth-anonymous=1" \
			>"$run/pulse.log" 2>&1 &
		QUIBO_SOUND_PIDS+=($!)
		;;
	pipewire)
		# The daemon, the session manager and the pulse server see only
		# this folder as their runtime, state and configuration home.
		mkdir -p "$run/state" "$run/config"
		local env=(env -u PIPEWIRE_REMOTE -u PULSE_SERVER -u PULSE_RUNTIME_PATH -u PULSE_STATE_PATH
			XDG_RUNTIME_DIR="$run" XDG_STATE_HOME="$run/state"
			XDG_CONFIG_HOME="$run/config" PIPEWIRE_RUNTIME_DIR="$run")
		"${env[@]}" pipewire >"$run/pipewire.log" 2>&1 &
		QUIBO_SOUND_PIDS+=($!)
		for _ in $(seq 100); do
			[ -S "$run/pipewire-0" ] && break
			sleep 0.05
		done
		"${env[@]}" wireplumber >"$run/wireplumber.log" 2>&1 &
		QUIBO_SOUND_PIDS+=($!)
		"${env[@]}" pipewire-pulse >"$run/pulse.log" 2>&1 &
		QUIBO_SOUND_PIDS+=($!)
		export PULSE_RUNTIME_PATH="$run/pulse"
		export PULSE_STATE_PATH="$run/state"
		export PULSE_SERVER="unix:$run/pulse/native"
		;;
	*)
		echo "unknown sound server: $server (pulseaudio or pipewire)"
		return 1
		;;
	esac
	export QUIBO_SOUND_SERVER=$server
	for _ in $(seq 100); do
		pactl info >/dev/null 2>&1 && break
		sleep 0.1
	done
	pactl load-module module-null-sink sink_name=quibo_test rate=48000 >/dev/null 2>&1 || true
	for _ in $(seq 50); do
		pactl set-default-sink quibo_test >/dev/null 2>&1 &&
			[ "$(pactl get-default-sink 2>/dev/null)" = quibo_test ] && break
		sleep 0.1
	done
	[ "$(pactl get-default-sink 2>/dev/null)" = quibo_test ] ||
		{ echo "$server did not start"; cat "$run"/*.log; return 1; }
	export QUIBO_TEST_SINK=quibo_test
}

stop_sound_server() {
	local pid
	for pid in ${QUIBO_SOUND_PIDS[@]+"${QUIBO_SOUND_PIDS[@]}"}; do
		kill "$pid" 2>/dev/null || true
	done
	for pid in ${QUIBO_SOUND_PIDS[@]+"${QUIBO_SOUND_PIDS[@]}"}; do
		wait "$pid" 2>/dev/null || true
	done
	QUIBO_SOUND_PIDS=()
}

stop_services() {
	stop_sound_server
	for pid in ${QUIBO_DBUS_PID:-} ${QUIBO_XVFB_PID:-}; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	[ -n "${QUIBO_SERVICES_DIR:-}" ] && rm -rf "$QUIBO_SERVICES_DIR"
	return 0
}

# check_format [FILE...]: every tracked .cpp and .h (or the files named,
# relative to the tree's root) against the committed .clang-format; shows
# each difference and fails if there is any. `clang-format -i FILE`
# formats one.
check_format() {
	echo "== Format (clang-format)"
	local files=("$@")
	[ $# -gt 0 ] || mapfile -t files < <(git -C "$QUIBO_ROOT" ls-files -- '*.cpp' '*.h')
	[ ${#files[@]} -gt 0 ] || return 0
	(cd "$QUIBO_ROOT" && printf '%s\0' "${files[@]}" |
		xargs -0 -n 20 -P "$QUIBO_JOBS" clang-format --dry-run --Werror)
}

# check_tidy [BUILD-DIR]: clang-tidy with the committed .clang-tidy over
# every source of the build's compile_commands.json (by default the normal
# build's), in parallel; fails on any warning. The build is gcc's, so clang
# is told to pass over warning options it does not know, and to leave the
# compiler's own warnings to the gcc build (-Wno-error: clang's warnings
# under the build's -Werror would be errors that no check list filters).
check_tidy() {
	local build=$QUIBO_ROOT/${1:-build}
	echo "== Lint (clang-tidy)"
	local tidy
	tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
		echo "clang-tidy is not installed" >&2
		return 1
	}
	[ -f "$build/compile_commands.json" ] || {
		echo "no $build/compile_commands.json: build first" >&2
		return 1
	}
	local log
	log=$(mktemp)
	# One file per run, each once (some are compiled into more than one
	# target); --quiet keeps the output to the findings.
	if ! sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u |
		xargs -d '\n' -n 1 -P "$QUIBO_JOBS" "$tidy" -p "$build" --quiet \
			--extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error >"$log" 2>&1; then
		grep -v -E '^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$' "$log" >&2
		echo "clang-tidy: $(grep -E '(warning|error):' "$log" | sort -u | wc -l) findings" >&2
		rm -f "$log"
		return 1
	fi
	rm -f "$log"
}
