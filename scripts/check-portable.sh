#!/usr/bin/env bash
# The gate of the portable release file: fails (exit 1) when FILE
#   - needs a shared library that is not in DESKTOP_LIBRARIES below (what every current Linux
#     desktop has: glibc, libgcc, OpenSSL 3, zlib, fontconfig/freetype and the GTK 3 stack),
#   - carries a RUNPATH or RPATH,
#   - needs a symbol version newer than GLIBC_2.34, or any GLIBCXX or CXXABI version,
#   - exports C functions other than exactly CreateExportObj, DestroyExportObj and NSISLog
#     (with --no-exports: exports any function at all; for the sample package and product).
# Usage: check-portable.sh [--no-exports] FILE...
set -euo pipefail

DESKTOP_LIBRARIES=(
  # glibc and the compiler's runtime
  ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 libgcc_s.so.1
  # OpenSSL 3 and zlib, kept shared for the distribution's security updates
  libssl.so.3 libcrypto.so.3 libz.so.1
  # fonts
  libfontconfig.so.1 libfreetype.so.6
  # the GTK 3 stack
  libgtk-3.so.0 libgdk-3.so.0 libgdk_pixbuf-2.0.so.0 libpango-1.0.so.0 libpangocairo-1.0.so.0
  libpangoft2-1.0.so.0 libharfbuzz.so.0 libcairo.so.2 libcairo-gobject.so.2 libatk-1.0.so.0
  libatk-bridge-2.0.so.0 libatspi.so.0 libglib-2.0.so.0 libgobject-2.0.so.0 libgio-2.0.so.0
  libgmodule-2.0.so.0 libX11.so.6
)
MAX_GLIBC=2.34
EXPORTS=(CreateExportObj DestroyExportObj NSISLog)

if [ "${1:-}" = "--no-exports" ]; then
  EXPORTS=()
  shift
fi
[ $# -ge 1 ] || { echo "usage: check-portable.sh [--no-exports] FILE..." >&2; exit 2; }

status=0
fail() { echo "check-portable: $FILE: $*" >&2; status=1; }

for FILE in "$@"; do
  [ -f "$FILE" ] || { fail "no such file"; continue; }
  dynamic=$(LC_ALL=C readelf -dW "$FILE") || { fail "not an ELF file"; continue; }

  while read -r lib; do
    found=0
    for ok in "${DESKTOP_LIBRARIES[@]}"; do [ "$lib" = "$ok" ] && found=1 && break; done
    [ $found -eq 1 ] || fail "needs $lib, which a desktop does not have"
  done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")

  if grep -Eq '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
    fail "has a search path: $(grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/' | tr '\n' ' ')"
  fi

  # Every version the file asks of its libraries (the version-needs section).
  versions=$(LC_ALL=C readelf -VW "$FILE" | sed -n 's/.*Name: \([A-Z_]*[0-9.]*\) .*Flags.*/\1/p' | sort -u)
  while read -r v; do
    [ -n "$v" ] || continue
    case "$v" in
      GLIBCXX_*|CXXABI_*) fail "needs $v (libstdc++ must be linked in)" ;;
      GLIBC_*)
        n=${v#GLIBC_}
        if [ "$(printf '%s\n%s\n' "$n" "$MAX_GLIBC" | sort -V | tail -n 1)" != "$MAX_GLIBC" ]; then
          fail "needs $v (newer than GLIBC_$MAX_GLIBC): $(LC_ALL=C objdump -T "$FILE" | awk -v v="$v" '$0 ~ v {print $NF}' | sort -u | tr '\n' ' ')"
        fi ;;
    esac
  done <<<"$versions"

  # Functions the file defines in its dynamic symbol table.
  exported=$(LC_ALL=C nm -D --defined-only "$FILE" | awk '$2 ~ /^[TtWi]$/ {print $3}' | sort -u)
  expected=$(printf '%s\n' "${EXPORTS[@]}" | sed '/^$/d' | sort -u)
  if [ "$exported" != "$expected" ]; then
    fail "exports functions [$(echo $exported)], expected [$(echo $expected)]"
  fi
  [ $status -ne 0 ] || echo "check-portable: $FILE: ok"
done
exit $status
