#!/usr/bin/env bash
# Runs a command inside a prepared root (scripts/make-desktop-root.sh), in a private mount
# namespace that ends with it: /proc, /dev and the X server's socket folder are mounted in, each
# --bind folder appears at its own path, and the root's trust store takes one of two layouts.
# The network is the host's, so 127.0.0.1 reaches servers started outside.
#
# Usage: run-in-root.sh --root DIR [--store debian|fedora] [--ca FILE] [--bind FOLDER]... -- CMD ARGS...
#   --store debian  the CA file is the root's /etc/ssl/certs/ca-certificates.crt (the default)
#   --store fedora  /etc/ssl holds only the link Fedora has (certs -> ../pki/tls/certs) and the
#                   CA file is /etc/pki/tls/certs/ca-bundle.crt: nothing at the Debian paths
#   --ca FILE       the only CA bundle of the store (without it the root's own bundle stays)
set -euo pipefail
ROOT="" STORE=debian CA="" BINDS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --root) ROOT=$2; shift 2 ;;
    --store) STORE=$2; shift 2 ;;
    --ca) CA=$2; shift 2 ;;
    --bind) BINDS+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "run-in-root: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$ROOT" ] && [ -f "$ROOT/.kv-root-ready" ] || { echo "run-in-root: no prepared root at '$ROOT'" >&2; exit 2; }
case "$STORE" in debian|fedora) ;; *) echo "run-in-root: unknown store layout $STORE" >&2; exit 2 ;; esac
[ $# -ge 1 ] || { echo "run-in-root: no command" >&2; exit 2; }
if [ -n "$CA" ]; then CA=$(realpath "$CA"); fi
# Mount points for the bound folders (empty folders in the root; the mounts themselves vanish with
# the namespace).
for dir in "${BINDS[@]}"; do mkdir -p "$ROOT$(realpath "$dir")"; done

export KV_ROOT=$ROOT KV_STORE=$STORE KV_CA=$CA
exec unshare --mount --propagation private -- bash -euc '
  mount -t proc proc "$KV_ROOT/proc"
  mount --rbind /dev "$KV_ROOT/dev"
  [ -d /tmp/.X11-unix ] && mount --bind /tmp/.X11-unix "$KV_ROOT/tmp/.X11-unix"
  while [ "$1" != "--" ]; do dir=$(realpath "$1"); mount --bind "$dir" "$KV_ROOT$dir"; shift; done
  shift
  if [ "$KV_STORE" = fedora ]; then
    mount -t tmpfs -o mode=0755 tmpfs "$KV_ROOT/etc/ssl"
    mount -t tmpfs -o mode=0755 tmpfs "$KV_ROOT/etc/pki"
    mkdir -p "$KV_ROOT/etc/pki/tls/certs"
    ln -s ../pki/tls/certs "$KV_ROOT/etc/ssl/certs"
    if [ -n "$KV_CA" ]; then cp "$KV_CA" "$KV_ROOT/etc/pki/tls/certs/ca-bundle.crt"; fi
  elif [ -n "$KV_CA" ]; then
    mount --bind "$KV_CA" "$KV_ROOT/etc/ssl/certs/ca-certificates.crt"
  fi
  unset KV_ROOT KV_STORE KV_CA
  exec chroot "$0" "$@"
' "$ROOT" "${BINDS[@]}" -- "$@"
