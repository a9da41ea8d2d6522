#!/usr/bin/env bash
# Regenerates the golden pictures after an intended change of the look, then lists them so they
# can be opened and checked by eye before committing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/ci}
POSELLA_UPDATE_GOLDEN=1 "$build/tests/app/app_tests" --gtest_filter='GoldenPictures.*'
ls -l "$root/tests/app/golden"
