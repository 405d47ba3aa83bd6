#!/usr/bin/env bash
# What an install puts in place beside the programs, as a user meets it:
# every program has a manual page that man renders without a warning and
# with every section a page must have; the bash completion of quibo-send
# offers, for an empty word, exactly the codes of the build-time list and
# exactly those quibo-send accepts; the desktop entries pass
# desktop-file-validate and the software-centre entry appstreamcli's
# validation, with the desktop entry's media types.
#
# Usage: installed_files_test.sh PREFIX AUTOSTART-DIR COMMAND-NAMES PROGRAM...
#   PREFIX         where the files were installed (/usr, or a staging copy)
#   AUTOSTART-DIR  where the autostart entries went
#   COMMAND-NAMES  the build's quibo-command-names (prints the list)
#   PROGRAM...     the programs installed in PREFIX/bin
# With only BUILD-DIR, installs that build into a staging folder
# (DESTDIR) and checks it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 1 ]; then
	build=$1
	stage=$(mktemp -d /tmp/quibo-installed-files.XXXXXX)
	trap 'rm -rf "$stage"' EXIT
	DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage/install.log" 2>&1 ||
		{ cat "$stage/install.log"; echo "FAILED: cmake --install"; exit 1; }
	mapfile -t programs < <(ls "$stage/usr/bin")
	"$here/installed_files_test.sh" "$stage/usr" "$stage/etc/xdg/autostart" \
		"$build/data/quibo-command-names" "${programs[@]}"
	exit
fi
prefix=$1 autostart=$2 names=$3
shift 3
failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ $# -gt 0 ] || fail "no program named"

# The manual pages: one per program, rendered as man-db's man does for a
# terminal of 80 columns, warnings on.
for program in "$@"; do
	page=
	for file in "$prefix/share/man/man1/$program.1" "$prefix/share/man/man1/$program.1.gz"; do
		[ -f "$file" ] && page=$file
	done
	[ -n "$page" ] || { fail "$program has no manual page"; continue; }
	LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$tmp/page" 2>"$tmp/warnings"
	[ -s "$tmp/warnings" ] && fail "$program's page: $(cat "$tmp/warnings")"
	for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" "SEE ALSO"; do
		grep -qx "$section" "$tmp/page" || fail "$program's page has no $section"
	done
	grep -q "^     $program — " "$tmp/page" || fail "$program's page does not name it"
done

# The commented example of the settings file: every key the player's page
# names is in it, commented out, so that copying it changes nothing.
example=$prefix/share/doc/quibo-keyboard-player/examples/settings.conf
if [ -f "$example" ]; then
	for key in replaygain replaygain-preamp untagged-gain seek-step; do
		grep -q "^#$key = " "$example" || fail "$example has no commented $key line"
	done
	grep -v '^#' "$example" | grep -q '[^[:space:]]' && fail "$example sets a key"
else
	fail "no example settings file in $example"
fi

# The codes: the build-time list, what quibo-send says it takes, and what
# it really takes (with nothing running, a code it accepts ends in "is not
# running", status 1; a word it refuses in status 2).
send=$prefix/bin/quibo-send
"$names" | sort >"$tmp/generated"
[ -s "$tmp/generated" ] || fail "$names printed no code"
"$send" --help | sed -n 's/^CODE is one of: //p' | tr ' ' '\n' | sort >"$tmp/help"
cmp -s "$tmp/generated" "$tmp/help" || fail "quibo-send --help lists $(tr '\n' ' ' <"$tmp/help"), the list $(tr '\n' ' ' <"$tmp/generated")"
export XDG_RUNTIME_DIR=$tmp/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
while read -r code; do
	out=$("$send" "$code" 2>&1)
	status=$?
	{ [ $status -eq 1 ] && [[ $out == *"is not running"* ]]; } ||
		fail "quibo-send $code: status $status, said: $out"
done <"$tmp/generated"
for word in xxxx PLAY pla _QRQ; do
	"$send" "$word" >/dev/null 2>&1
	status=$?
	[ $status -eq 2 ] || fail "quibo-send $word: status $status, not 2 (refused)"
done

# The completion, loaded the way bash-completion loads it (on demand, from
# its folder below PREFIX/share): the words it offers after "quibo-send ".
complete_words() {
	# shellcheck disable=SC2016 # the inner shell's
	XDG_DATA_DIRS=$prefix/share bash --norc -c '
		. /usr/share/bash-completion/bash_completion
		_completion_loader quibo-send
		function=$(complete -p quibo-send 2>/dev/null | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
		[ -n "$function" ] || { echo "no completion for quibo-send" >&2; exit 1; }
		COMP_WORDS=("$@")
		COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
		COMP_LINE="${COMP_WORDS[*]}"
		COMP_POINT=${#COMP_LINE}
		COMPREPLY=()
		"$function" quibo-send "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
		printf "%s\n" "${COMPREPLY[@]}"' _ "$@"
}
completion=$prefix/share/bash-completion/completions/quibo-send
if [ ! -f "$completion" ]; then
	fail "no bash completion at $completion"
elif [ ! -f /usr/share/bash-completion/bash_completion ]; then
	fail "bash-completion is not installed"
else
	complete_words quibo-send "" | sort >"$tmp/offered"
	cmp -s "$tmp/generated" "$tmp/offered" ||
		fail "the completion offers $(tr '\n' ' ' <"$tmp/offered"), not $(tr '\n' ' ' <"$tmp/generated")"
	offered=$(complete_words quibo-send --launch p | sort | tr '\n' ' ')
	[ "$offered" = "$(grep '^p' "$tmp/generated" | tr '\n' ' ')" ] || fail "after --launch p: $offered"
	offered=$(complete_words quibo-send --)
	for option in --to --launch --code --help --version; do
		grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option"
	done
	[ -z "$(complete_words quibo-send play "")" ] || fail "the completion offers a second code"
fi
# fish loads the completion by itself from PREFIX/share when quibo-send is on
# the PATH; zsh's is read for its syntax only.
if command -v fish >/dev/null; then
	PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share HOME=$tmp XDG_CONFIG_HOME=$tmp \
		fish -c 'complete -C "quibo-send "' | cut -f1 | sort >"$tmp/fish"
	cmp -s "$tmp/generated" "$tmp/fish" || fail "fish offers $(tr '\n' ' ' <"$tmp/fish")"
fi
if command -v zsh >/dev/null; then
	zsh_completion=$(find "$prefix/share/zsh" -name _quibo-send 2>/dev/null | head -1)
	{ [ -n "$zsh_completion" ] && zsh -n "$zsh_completion"; } || fail "no zsh completion that zsh reads"
fi

# The desktop entries and the software-centre entry.
for entry in "$prefix/share/applications/QuiboKeyboardPlayer.desktop" "$autostart"/quibo-*.desktop; do
	[ -f "$entry" ] || { fail "no $entry"; continue; }
	desktop-file-validate "$entry" >"$tmp/validate" 2>&1 || fail "$entry: $(cat "$tmp/validate")"
done
metainfo=$prefix/share/metainfo/com.quorbin.QuiboKeyboardPlayer.metainfo.xml
if [ ! -f "$metainfo" ]; then
	fail "no $metainfo"
else
	appstreamcli validate --no-net "$metainfo" >"$tmp/validate" 2>&1 || fail "$(cat "$tmp/validate")"
	sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort >"$tmp/types"
	sed -n 's/^MimeType=//p' "$prefix/share/applications/QuiboKeyboardPlayer.desktop" | tr ';' '\n' |
		sed '/^$/d' | sort >"$tmp/desktop-types"
	{ [ -s "$tmp/types" ] && cmp -s "$tmp/types" "$tmp/desktop-types"; } ||
		fail "the metainfo's media types differ from the desktop entry's"
	# The screenshot is a file of the tree, under its address.
	shot=$(sed -n 's:.*<image[^>]*>\(.*\)</image>.*:\1:p' "$metainfo")
	source_dir=$(cd "$here/../.." && pwd)
	[ -f "$source_dir/data/screenshots/${shot##*/}" ] || fail "the screenshot $shot is not in the tree"
fi

[ $failures -eq 0 ] && echo "installed files: manual pages, completion and entries checked for $*"
exit $((failures != 0))
