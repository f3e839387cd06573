#!/usr/bin/env bash
# Shows a build's progress as it goes, from the build's own output: on a terminal one line,
# rewritten in place with the count (Ninja's) or percentage and the step; elsewhere every line as it comes.
# Warnings, errors and everything else that is not a step are kept on lines of their own.
set -u
if [ ! -t 1 ]; then
    exec cat
fi
width=$(( $(tput cols 2>/dev/null || echo 80) - 1 ))
while IFS= read -r line; do
    case "$line" in
        "["*"%]"*|"["[0-9]*/[0-9]*"]"*) printf '\r\033[K%s' "${line:0:$width}" ;;
        *) printf '\r\033[K%s\n' "$line" ;;
    esac
done
printf '\r\033[K'
