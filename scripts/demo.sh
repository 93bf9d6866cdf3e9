#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the installer end to end against the
# local vendor stand-in (tools/demo/demo.py; `bash scripts/demo.sh --help` lists the options).
# With a display the installer's window opens for you; without one the run happens on a private
# Xvfb server, driven by clicks, with screenshots in build/demo/shots.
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
# Only what the demo runs: the installer, the stand-in, the layout lister, the signed sample package.
bash scripts/build.sh --target kv-setup vendor-sim kv-ui-preview sample_package vexel_product
exec python3 tools/demo/demo.py "$@"
