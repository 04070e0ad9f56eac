#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that every Windows ships.
# Usage: tools/windows-imports.sh program.exe
set -euo pipefail
exe=$1
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ {print $3}')
# shellcheck disable=SC2086  # one word per DLL
echo "$(basename "$exe") imports:" $dlls
for dll in $dlls; do
  case $(echo "$dll" | tr "[:upper:]" "[:lower:]") in
    kernel32.dll | msvcrt.dll | shell32.dll) ;;
    *) echo "windows-imports: $exe imports $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done
