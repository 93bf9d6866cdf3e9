#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the installer end to end against the
# local vendor stand-in (tools/demo/demo.py; `bash scripts/demo.sh --help` lists the options).
# With a display the installer's window opens for you; without one the run happens on a private
# Xvfb server, driven by clicks, with screenshots in build-portable/demo/shots. The installer run is the
# release file dist/kv-setup (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Options are checked before the long steps, so a typo costs no build.
if command -v python3 >/dev/null 2>&1; then
  for arg in "$@"; do
    case "$arg" in -h|--help) exec python3 tools/demo/demo.py --help ;; esac
  done
  python3 tools/demo/demo.py --check-args "$@"
fi
bash scripts/install-deps.sh
# What a person downloads: dist/kv-setup, with the sample package and product built the same way.
bash scripts/package.sh
# The demo's own tools (the stand-in, the layout lister), from the same build folder.
BUILD_DIR=${KV_PORTABLE_BUILD_DIR:-build-portable}
cmake --build "$BUILD_DIR" --target vendor-sim kv-ui-preview
exec python3 tools/demo/demo.py --build-dir "$BUILD_DIR" --setup-file dist/kv-setup "$@"
