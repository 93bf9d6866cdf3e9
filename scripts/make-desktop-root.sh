#!/usr/bin/env bash
# Makes (once) a minimal Debian 13 "trixie" root that holds only what a desktop has: GTK 3, fonts,
# ca-certificates, OpenSSL 3 and zlib, and none of the build's libraries. The portable installer is
# proven inside it. The root is cached under $KV_PORTABLE_CACHE (default /var/cache/kv-portable) as
# desktop-root/ and reused; the path is printed on the last line of stdout.
#
# Exit status: 0 with the root ready; 3 when it cannot be made here (no debootstrap, not root, no
# mirror within the time bound); anything else is a fault of this script.
set -euo pipefail
CACHE=${KV_PORTABLE_CACHE:-/var/cache/kv-portable}
ROOT=$CACHE/desktop-root
MIRROR=${KV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# debootstrap gets this many seconds at most; a slow or absent mirror becomes "cannot be made".
BOUND=${KV_ROOT_TIMEOUT:-600}
# The desktop: the GTK 3 stack, a font, the trust store, OpenSSL 3, zlib. Nothing of the build.
INCLUDE=libgtk-3-0t64,dbus-x11,fonts-dejavu-core,fontconfig,ca-certificates,libssl3t64,zlib1g,shared-mime-info

cannot() { echo "make-desktop-root: cannot make the root: $*" >&2; exit 3; }

if [ -f "$ROOT/.kv-root-ready" ]; then
  echo "$ROOT"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || cannot "needs root (chroot and debootstrap)"
command -v debootstrap >/dev/null || cannot "debootstrap is not installed (scripts/install-deps.sh)"
[ -e /usr/share/debootstrap/scripts/trixie ] || cannot "this debootstrap does not know trixie"

mkdir -p "$CACHE/debootstrap-debs"
exec 9>"$CACHE/desktop-root.lock"
flock -w "$BOUND" 9 || cannot "another run holds $CACHE/desktop-root.lock"
if [ -f "$ROOT/.kv-root-ready" ]; then
  echo "$ROOT"
  exit 0
fi
rm -rf "$ROOT.partial"
echo "make-desktop-root: debootstrap trixie into $ROOT (at most ${BOUND}s)" >&2
if ! timeout --kill-after=20 "$BOUND" debootstrap --variant=minbase --include="$INCLUDE" \
    --cache-dir="$CACHE/debootstrap-debs" trixie "$ROOT.partial" "$MIRROR" \
    >"$CACHE/debootstrap.log" 2>&1; then
  tail -n 20 "$CACHE/debootstrap.log" >&2 || true
  # debootstrap may leave mounts behind when it is stopped part-way.
  for m in proc sys dev/pts dev; do umount -l "$ROOT.partial/$m" 2>/dev/null || true; done
  rm -rf "$ROOT.partial"
  cannot "debootstrap failed or took longer than ${BOUND}s (log: $CACHE/debootstrap.log)"
fi
# Mount points for the runs: the X socket folder and the vendor's trust store layouts.
mkdir -p "$ROOT.partial/tmp/.X11-unix" "$ROOT.partial/etc/pki" "$ROOT.partial/opt/kv"
rm -rf "$ROOT.partial/var/cache/apt/archives/"*.deb
touch "$ROOT.partial/.kv-root-ready"
mv "$ROOT.partial" "$ROOT"
echo "$ROOT"
