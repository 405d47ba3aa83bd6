#!/usr/bin/env bash
# The set-up of scripts/run and scripts/test as an ordinary user without the
# right to install: it names what is missing and the command to run as root,
# and stops with status 1; with nothing missing it says nothing. Runs as the
# user "nobody" (needs root to switch to it; skipped otherwise).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
	echo "needs root and setpriv to run as another user"
	exit 77
fi
failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}
as_nobody() {
	setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin HOME=/ \
		bash -c ". '$root/scripts/lib.sh'; $1" </dev/null
}

# A package that is not there (and cannot be), beside one that is.
out=$(as_nobody 'install_packages bash quibo-no-such-package; echo went on' 2>&1)
status=$?
[ $status -eq 1 ] || fail "missing package: status $status, not 1"
grep -q '^Missing Debian packages: quibo-no-such-package$' <<<"$out" || fail "no list of what is missing: $out"
grep -qx '  apt-get install --no-install-recommends quibo-no-such-package' <<<"$out" ||
	fail "no apt-get line for root: $out"
grep -q 'went on' <<<"$out" && fail "went on after the missing package"
grep -qi 'sudo' <<<"$out" && fail "talks of sudo: $out"

# Nothing missing: silent, status 0.
out=$(as_nobody 'install_packages bash coreutils' 2>&1)
status=$?
{ [ $status -eq 0 ] && [ -z "$out" ]; } || fail "nothing missing: status $status, said: $out"

# What scripts/run installs holds no sound server, X server or test tool.
# shellcheck disable=SC1091
build=$(. "$root/scripts/lib.sh" && package_list build)
for pkg in pulseaudio pipewire pipewire-pulse pipewire-alsa wireplumber xvfb libgtest-dev ffmpeg; do
	grep -qx "$pkg" <<<"$build" && fail "scripts/run would install $pkg"
done

[ $failures -eq 0 ] && echo "set-up: all cases passed"
exit $((failures != 0))
