#!/bin/sh
# Checks the bash completion of flash-loader-cli against the program: the options it offers are
# the ones --help names, its rates are the ones --help lists, and it completes as a user types.
#   dist/check-completion.sh PROGRAM COMPLETION_FILE
set -eu
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
completion="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed"; exit 1; }
help="$("$program" --help)"
want_options="$(printf '%s\n' "$help" | sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z-]*\).*/\2/p' | sort | tr '\n' ' ')"
want_rates="$(printf '%s\n' "$help" | sed -n '/--baud/,/^  --/p' | grep -o '[0-9]\{3,\}' | sort | tr '\n' ' ')"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/images"
touch "$work/load.sld" "$work/other.sld" "$work/notes.txt"
cd "$work"
# complete WORDS...: what the completion offers for the last word.
complete_words() {
    bash --norc --noprofile -c '
        . "$1"; . "$2"; shift 2
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _flash_loader_cli flash-loader-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
        sh "$framework" "$completion" "$@"
}
status=0
expect() {
    got="$1"
    want="$2"
    what="$3"
    if [ "$got" != "$want" ]; then
        echo "$what: offered '$got', expected '$want'"
        status=1
    fi
}
expect "$(complete_words flash-loader-cli --)" "$want_options" "options"
expect "$(complete_words flash-loader-cli --baud '')" "$want_rates" "rates of --baud"
expect "$(complete_words flash-loader-cli --ba)" "--baud " "a started option"
expect "$(complete_words flash-loader-cli --port A --port B '')" "images load.sld other.sld " "scripts"
expect "$(complete_words flash-loader-cli --check lo)" "load.sld " "a started script name"
expect "$(complete_words flash-loader-cli --log '')" "images load.sld notes.txt other.sld " "log file"
[ "$status" -eq 0 ] && echo "completion agrees with $program --help"
exit "$status"
