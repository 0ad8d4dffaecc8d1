#!/usr/bin/env bash
# Runs a program (under wine: wine and its arguments) in the given Unix locale, from which wine
# takes the ANSI code page of its programs, as a user's Windows has it:
#
#   run_in_locale.sh de_DE.UTF-8 wine64 program.exe arguments...
#
# The locale must exist on the machine: without it wine still reports the code page, but names
# no file outside ASCII (scripts/install-deps.sh windows generates the ones the tests use).
set -euo pipefail
locale=$1
shift
normalised() { tr '[:upper:]' '[:lower:]' | sed 's/\.utf-8$/.utf8/'; }
wanted=$(printf '%s\n' "$locale" | normalised)
if ! locale -a | normalised | grep -qxF "$wanted"; then
    echo "step locale: FAILED $locale is not generated on this machine" \
        "(scripts/install-deps.sh windows generates it)" >&2
    exit 1
fi
exec env LC_ALL="$locale" LANG="$locale" "$@"
