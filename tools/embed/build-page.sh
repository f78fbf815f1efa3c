#!/usr/bin/env bash
# Builds the page in ui/ and embeds ui/dist into a generated C++ table.
#   build-page.sh UI_DIR EMBED_TOOL OUTPUT.cpp FUNCTION STAMP
# Several build folders share ui/: the lock on package.json keeps one build (and the read of
# its dist/) at a time.
set -euo pipefail
ui=$1 tool=$2 out=$3 func=$4 stamp=$5
cd "$ui"
exec 9<package.json
flock 9
if [ ! -d node_modules ] || { [ -f package-lock.json ] && [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build
[ -f dist/index.html ] || { echo "build-page: the page build wrote no dist/index.html" >&2; exit 1; }
"$tool" "$out" "$func" dist
touch "$stamp"
