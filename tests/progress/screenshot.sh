#!/bin/bash
# A screenshot of the progress window during a download, under a virtual X server.
#   tests/progress/screenshot.sh BUILD_DIR [OUTPUT.png]   (default docs/progress-window.png)
set -euo pipefail
build=${1:?usage: screenshot.sh BUILD_DIR [OUTPUT.png]}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
output=${2:-$source_dir/docs/progress-window.png}
mkdir -p "$(dirname "$output")"
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 800x600x24" \
    "$build/tests/explorer_service/explorer_service_progress_screenshot" "$output"
