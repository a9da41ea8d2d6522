#!/usr/bin/env bash
# Regenerates the renderer's reference picture after an intended change of the look, and says
# where it is so that it can be looked at before it is committed.
#   tests/render/update_reference.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target render_picture
"$build/tests/render/render_picture" "$here/reference/studio.png" 192 128 1
echo "wrote $here/reference/studio.png — look at it before committing"
