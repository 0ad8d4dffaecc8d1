#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the list of names it should
# export, and fails naming each symbol that is missing or unexpected.
#
#   check-exports.sh <library.so> <expected-symbols-file>
#   check-exports.sh <library.dll> <expected-symbols-file>   (objdump: $OBJDUMP, else objdump)
#
# The expected file holds one demangled name per line, exactly as `nm -D -C` prints it
# (e.g. "FindDevice", "TesvionSample::TesvionSample()", "vtable for TesvionSample"); blank
# lines and lines starting with # are ignored.
#
# Not compared: the linker's own markers (_init, _fini, _edata, _end, __bss_start) and weak
# instantiations from the standard library (typeinfo and vtables of std:: templates such as
# std::thread's state, member templates such as std::vector's growth), which the compiler emits with default visibility whatever the
# library's own visibility is.
#
# A Windows DLL is read from its export table and checked against the same list, which it follows
# with two differences of the format: exporting a class (dllexport) exports its virtual table
# along with its type information, and the type's name string stays inside the DLL, referenced
# from the type information but not exported. The DLL must be a 64-bit (x86-64) image: there every
# function has the one x64 calling convention, so C names are exported undecorated (no leading
# underscore, no @-suffix of a 32-bit stdcall) and callers find them by their plain names.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <library> <expected-symbols-file>" >&2
    exit 2
fi
library=$1
expected_file=$2

if [[ "$library" == *.dll ]]; then
    objdump=${OBJDUMP:-objdump}
    format=$("$objdump" -f "$library" | sed -n 's/.*file format //p')
    if [ "$format" != "pei-x86-64" ]; then
        echo "$library is not a 64-bit Windows image (file format: ${format:-unknown})"
        exit 1
    fi
    # The names of the export table, between its heading and the next blank line.
    actual=$("$objdump" -p "$library" | awk '
        /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
        table && /^[[:space:]]*\[/ { print $NF; next }
        table { table = 0 }' | c++filt | awk '
        {
            bare = $0
            sub(/^(typeinfo name for|typeinfo for|vtable for) /, "", bare)
            if (bare ~ /^(std::|__gnu_cxx::)/) next
            print
        }' | LC_ALL=C sort -u)
    expected=$(grep -v -e '^[[:space:]]*$' -e '^[[:space:]]*#' "$expected_file" |
        sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' | awk '
        /^typeinfo name for / { next }
        /^typeinfo for / { print; name = $0; sub(/^typeinfo for /, "vtable for ", name); print name; next }
        { print }' | LC_ALL=C sort -u)
else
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
fi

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
