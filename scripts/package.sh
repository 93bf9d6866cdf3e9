#!/usr/bin/env bash
# Builds the release file: dist/kv-setup (stripped; debug information in dist/kv-setup.debug) and
# dist/SHA256SUMS, a single executable that runs on any current Linux desktop. Also builds the
# sample package and product the same way, for the demo (in $KV_PORTABLE_BUILD_DIR/sample).
# The static third-party libraries come from scripts/build-static-deps.sh (cached outside the
# checkout); the result must pass scripts/check-portable.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KV_PORTABLE_BUILD_DIR:-build-portable}
DIST=${KV_DIST_DIR:-dist}

bash scripts/install-deps.sh
PREFIX=$(bash scripts/build-static-deps.sh | tail -n 1)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_PORTABLE=ON \
  -DKV_STATIC_PREFIX="$PREFIX" >/dev/null
cmake --build "$BUILD_DIR" --target kv-setup sample_package vexel_product "$@"

mkdir -p "$DIST"
built=$BUILD_DIR/bin/kv-setup
objcopy --only-keep-debug "$built" "$DIST/kv-setup.debug.tmp"
strip --strip-all -o "$DIST/kv-setup.tmp" "$built"
(cd "$DIST" && objcopy --add-gnu-debuglink=kv-setup.debug.tmp kv-setup.tmp)
chmod 0755 "$DIST/kv-setup.tmp"
chmod 0644 "$DIST/kv-setup.debug.tmp"
mv -f "$DIST/kv-setup.debug.tmp" "$DIST/kv-setup.debug"
mv -f "$DIST/kv-setup.tmp" "$DIST/kv-setup"
(cd "$DIST" && sha256sum kv-setup kv-setup.debug >SHA256SUMS.tmp && mv -f SHA256SUMS.tmp SHA256SUMS)

bash scripts/check-portable.sh "$DIST/kv-setup"
bash scripts/check-portable.sh --no-exports "$BUILD_DIR/sample/vexel_editor.exe" "$BUILD_DIR/bin/Vexel PDF Editor.exe"
echo "package: $DIST/kv-setup ($(stat -c %s "$DIST/kv-setup") bytes), $DIST/kv-setup.debug, $DIST/SHA256SUMS"
