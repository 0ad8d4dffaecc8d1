#!/usr/bin/env bash
# Fails on every narrow ("A") Windows call and every ANSI code-page conversion left in the
# Windows units. Paths reach those units as UTF-8 and are used as UTF-16 there: an "A" call or a
# CP_ACP conversion reads the same bytes in the ANSI code page, which names another file (or
# none) as soon as a user's folder holds a character outside ASCII. The one place that reads the
# ANSI code page on purpose, the fallback for callers that pass ANSI bytes, asks GetACP() for it.
#
#   check-wide-calls.sh <source-root>
#
# Checked: every *_win.cpp and *_win.h the repository tracks. A line may be exempted only by
# a trailing "// narrow-ok: <reason>" comment, for calls that take no path (a message for a
# debugger, an error text) and that have no wide form the rest of the code could use.
set -euo pipefail
root=${1:-.}
cd "$root"

mapfile -t units < <(git ls-files '*_win.cpp' '*_win.h' 2>/dev/null || find . -name '*_win.cpp' -o -name '*_win.h')
if [ "${#units[@]}" -eq 0 ]; then
    echo "no Windows units found below $root" >&2
    exit 2
fi

# A Win32 function with the A suffix (CreateFileA, LoadLibraryExA, GetTempPathA, ...); the
# unsuffixed names that mean it in a build without UNICODE (CreateFile, LoadLibrary, ...); the
# narrow C run-time calls that read a path in the ANSI code page; the CP_ACP constant.
narrow_call='\b[A-Z][A-Za-z0-9]*[a-z0-9]A[[:space:]]*\('
unsuffixed='\b(CreateFile|CreateDirectory|RemoveDirectory|DeleteFile|MoveFile|MoveFileEx|CopyFile|CopyFileEx|ReplaceFile|FindFirstFile|FindFirstFileEx|FindNextFile|GetFileAttributes|GetFileAttributesEx|SetFileAttributes|GetFullPathName|GetShortPathName|GetLongPathName|GetCurrentDirectory|SetCurrentDirectory|GetTempPath|GetTempFileName|GetModuleFileName|GetModuleHandle|GetModuleHandleEx|LoadLibrary|LoadLibraryEx|CreateProcess|CreateSymbolicLink|CreateHardLink|OutputDebugString|FormatMessage|RegGetValue|RegOpenKeyEx|RegQueryValueEx|SetDllDirectory|AddDllDirectory|GetEnvironmentVariable|SetEnvironmentVariable)[[:space:]]*\('
crt_narrow='(^|[^_a-zA-Z0-9:])(std::)?(fopen|freopen|_open|_sopen|_sopen_s|_stat|_stat64|_access|_mkdir|_rmdir|_chdir|_getcwd|_unlink|remove|rename|_findfirst|_findfirst64)[[:space:]]*\('

status=0
report() {
    local what=$1 pattern=$2
    local hits
    hits=$(grep -nE "$pattern" "${units[@]}" | grep -v 'narrow-ok:' | grep -vE ':[0-9]+:[[:space:]]*//' || true)
    if [ -n "$hits" ]; then
        echo "== $what:"
        echo "$hits"
        status=1
    fi
}
report "narrow (A) Windows calls" "$narrow_call"
report "unsuffixed Windows calls (narrow without UNICODE)" "$unsuffixed"
report "narrow C run-time path calls" "$crt_narrow"
report "ANSI code-page conversions (CP_ACP)" '\bCP_ACP\b'
if [ "$status" -ne 0 ]; then
    echo "Windows units must use the wide (W) calls with UTF-16 paths converted from UTF-8." >&2
fi
exit "$status"
