#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the list of names it should
# export, and fails naming each symbol that is missing or unexpected.
#
#   check-exports.sh <library.so> <expected-symbols-file>
#
# The expected file holds one demangled name per line, exactly as `nm -D -C` prints it
# (e.g. "FindDevice", "TesvionSample::TesvionSample()", "vtable for TesvionSample"); blank
# lines and lines starting with # are ignored.
#
# Not compared: the linker's own markers (_init, _fini, _edata, _end, __bss_start) and weak
# instantiations from the standard library (typeinfo and vtables of std:: templates such as
# std::thread's state, member templates such as std::vector's growth), which the compiler emits with default visibility whatever the
# library's own visibility is.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <library> <expected-symbols-file>" >&2
    exit 2
fi
library=$1
expected_file=$2

actual=$(nm -D --defined-only -C "$library" | awk '
    {
        type = $2
        name = $0
        sub(/^[0-9a-fA-F]+ . /, "", name)
        sub(/@@?[A-Za-z0-9_.]+$/, "", name)
        if (name ~ /^(_init|_fini|_edata|_end|__bss_start)$/) next
        bare = name
        sub(/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) /, "", bare)
        sub(/^void /, "", bare)  # a function template instantiation shows its return type
        if (type ~ /^[VWu]$/ && bare ~ /^(std::|__gnu_cxx::)/) next
        print name
    }' | LC_ALL=C sort -u)

expected=$(grep -v -e '^[[:space:]]*$' -e '^[[:space:]]*#' "$expected_file" |
    sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' | LC_ALL=C sort -u)

missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed '/^$/d')
unexpected=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed '/^$/d')

status=0
if [ -n "$missing" ]; then
    echo "$library does not export:"
    printf '  %s\n' "$missing"
    status=1
fi
if [ -n "$unexpected" ]; then
    echo "$library exports what it should not:"
    printf '  %s\n' "$unexpected"
    status=1
fi
if [ $status -eq 0 ]; then
    echo "$library exports exactly the $(printf '%s\n' "$expected" | sed '/^$/d' | wc -l) expected symbols"
fi
exit $status
