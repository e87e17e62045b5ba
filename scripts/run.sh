#!/usr/bin/env bash
# Installs what is missing, builds, and starts the privileged service bastion
# in the console from the program folder (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/bin/bastion "$@"
