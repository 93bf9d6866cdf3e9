#!/usr/bin/env bash
# The main job: builds the installer and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${KV_BUILD_DIR:-build}
"$BUILD_DIR/bin/kv-setup" "$@"
