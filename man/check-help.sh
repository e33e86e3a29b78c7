#!/bin/sh
# Checks that a program's --help and its man page name the same options.
#   check-help.sh PROGRAM MANPAGE
# Every option that --help lists must be described in the man page (an item ".It Fl -name"), and
# every option the man page describes must be in --help.
set -eu
program=$1
page=$2
help=$("$program" --help)
from_help=$(printf '%s\n' "$help" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u)
from_page=$(grep -E '^\.It Fl ' "$page" | grep -oE 'Fl -?[a-z][a-z-]*' | sed 's/^Fl /-/' | sort -u)
status=0
for option in $from_help; do
    printf '%s\n' "$from_page" | grep -qxF -- "$option" || {
        echo "$page: --help lists $option, the man page does not describe it"
        status=1
    }
done
for option in $from_page; do
    printf '%s\n' "$from_help" | grep -qxF -- "$option" || {
        echo "$page: the man page describes $option, --help does not list it"
        status=1
    }
done
[ "$status" -ne 0 ] || echo "$(basename "$program"): --help and $(basename "$page") name the same $(printf '%s\n' "$from_help" | wc -l) options"
exit "$status"
