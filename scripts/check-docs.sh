#!/bin/sh
# Checks that the documents render as they are written.
#   check-docs.sh --markdown [TOP]   every *.md under TOP (default: the repository)
#   check-docs.sh --man [TOP]        every man page in TOP/man
# Markdown, with cmark (the CommonMark reference renderer) as the judge: every code fence is
# closed; no line inside a code block looks like a heading (a "## Title" line after a blank line:
# a fence that pairs the wrong way has swallowed it); every heading line outside code blocks is a
# heading to cmark, and cmark finds no heading the text does not mark as one (a paragraph line
# followed by "---" or "===").
# Man pages, rendered by mandoc and by man (groff): no message from `mandoc -T lint` nor from
# either renderer, and no rendered word that starts with a hyphen unless the page names it so: as
# the first argument of an Fl macro ("Fl -port" renders "--port") or as a word of its text or
# literal lines. A word that an Fl macro swallowed ("Fl -port : the port" renders "-the -port")
# is none of these.
set -eu
mode=${1:-}
top=$(cd "${2:-$(dirname "$0")/..}" && pwd)
status=0

need() {
    command -v "$1" >/dev/null || {
        echo "check-docs.sh: $1 is missing (scripts/packages.sh installs it with the test packages)"
        exit 1
    }
}

# Prints "heading LINE" and "code LINE LAST" for the headings and code blocks cmark finds.
cmark_blocks() {
    cmark --sourcepos -t xml "$1" |
        sed -n 's/^ *<\(heading\|code_block\) sourcepos="\([0-9]*\):[0-9]*-\([0-9]*\):.*/\1 \2 \3/p' |
        sed 's/^code_block/code/; s/^\(heading [0-9]*\) [0-9]*$/\1/'
}

check_markdown_file() {
    cmark_blocks "$1" | awk -v file="${1#"$top"/}" '
        function heading_like(s) { return s ~ /^ ? ? ?#+( |$)/ && s !~ /^ *#######/ }
        function fence(s) { return s ~ /^ ? ? ?(```|~~~)/ }
        FNR == NR {
            if ($1 == "heading") cm_heading[$2] = 1
            else if ($1 == "code") { code_first[$2] = $3 }
            next
        }
        { line[FNR] = $0 }
        END {
            bad = 0
            for (first = 1; first <= FNR; ++first) {
                if (!(first in code_first) || !fence(line[first])) continue
                last = code_first[first]
                for (n = first + 1; n <= last; ++n) in_code[n] = 1
                if (last == first || line[last] !~ /^ *(```+|~~~+) *$/) {
                    printf "%s:%d: the code fence opened here is never closed (it runs to line %d, the end)\n", file, first, last
                    bad = 1
                }
                for (n = first + 1; n < last; ++n)
                    if (heading_like(line[n]) && line[n] ~ /^#+ [^ ]/ && (line[n - 1] ~ /^ *$/ || n == first + 1)) {
                        printf "%s:%d: \"%s\" looks like a heading but is inside the code block fenced on lines %d to %d\n", file, n, line[n], first, last
                        bad = 1
                    }
            }
            for (n = 1; n <= FNR; ++n) {
                if (n in in_code || n in code_first) continue
                if (heading_like(line[n]) && !(n in cm_heading)) {
                    printf "%s:%d: \"%s\" looks like a heading, but is none to a Markdown renderer\n", file, n, line[n]
                    bad = 1
                } else if (!heading_like(line[n]) && line[n] ~ /^#+[^# ]/ && line[n - 1] ~ /^ *$/) {
                    printf "%s:%d: \"%s\": a heading needs a blank after its #\n", file, n, line[n]
                    bad = 1
                }
            }
            for (n = 1; n <= FNR; ++n)
                if ((n in cm_heading) && !heading_like(line[n])) {
                    printf "%s:%d: \"%s\" is a heading to a Markdown renderer (the line after it is --- or ===), not a paragraph\n", file, n, line[n]
                    bad = 1
                }
            exit bad
        }' - "$1"
}

check_markdown() {
    need cmark
    files=$(find "$top" \( -name '.git' -o -name 'build*' -o -name 'fuzz-out' \) -prune -o \
        -name '*.md' -type f -print | sort)
    count=0
    for f in $files; do
        check_markdown_file "$f" || status=1
        count=$((count + 1))
    done
    [ "$status" -ne 0 ] || echo "check-docs.sh: the Markdown files render as written ($count)"
}

# The words with a leading hyphen the page's source names: "-X" for the first argument X of each
# Fl macro, and every other such word but the options of the block macros (".Bd -literal").
named_words() {
    awk '
        /^\.(Bd|Bl|Bf|Bk)( |$)/ { next }
        {
            for (i = 1; i <= NF; ++i)
                if ($i == "Fl" || $i == ".Fl") print "-" $(++i)
                else print $i
        }' "$1" |
        sed 's/^[^-]*//; s/[^A-Za-z0-9-].*$//' | grep -E '^-+[A-Za-z]' | sort -u
}

# The rendered words with a leading hyphen, without the punctuation around them.
rendered_words() {
    sed 's/.\x08//g' | tr -s ' \t' '\n\n' | sed 's/^[[(`"'\''‘“]*//' | grep -E '^-+[A-Za-z]' |
        sed 's/[^A-Za-z0-9-].*$//; s/-*$//' | sort -u
}

check_man_page() {
    page=$1
    name=${page##*/}
    out=$(cd "$top/man" && mandoc -T lint "$name" 2>&1) || true
    [ -z "$out" ] || {
        printf '%s\n' "$out"
        status=1
    }
    named=$(named_words "$page")
    for renderer in mandoc man; do
        if [ "$renderer" = mandoc ]; then
            text=$(mandoc -T utf8 -O width=1000 "$page" 2>"$tmp/err")
        else
            text=$(MANWIDTH=1000 MAN_KEEP_FORMATTING= man --warnings -E UTF-8 -l "$page" 2>"$tmp/err")
        fi
        [ ! -s "$tmp/err" ] || {
            echo "$name: $renderer says:"
            cat "$tmp/err"
            status=1
        }
        stray=$(printf '%s\n' "$text" | rendered_words | grep -vxF -e "$named" || true)
        [ -z "$stray" ] || {
            echo "$name: $renderer renders words with a hyphen that the page does not name" \
                "(an Fl macro that took the words after it?):" $stray
            for word in $stray; do
                printf '%s\n' "$text" | sed 's/.\x08//g' | grep -E -- "(^|[^-A-Za-z0-9])$word([^-A-Za-z0-9]|$)"
            done | sed 's/^ *//' | cut -c 1-200 | sort -u | sed 's/^/    /'
            status=1
        }
    done
}

check_man() {
    need mandoc
    need man
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    count=0
    for page in "$top"/man/*.[1-8]; do
        check_man_page "$page"
        count=$((count + 1))
    done
    [ "$status" -ne 0 ] || echo "check-docs.sh: the man pages render without a message or a stray hyphen ($count)"
}

case "$mode" in
--markdown) check_markdown ;;
--man) check_man ;;
*)
    echo "usage: check-docs.sh --markdown|--man [TOP]" >&2
    exit 2
    ;;
esac
exit "$status"
