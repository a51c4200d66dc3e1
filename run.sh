#!/usr/bin/env bash
# Set-up if needed, build, and start the program with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/build.sh" normal >/dev/null
exe="$here/build/app/excelkorvane"
if [ ! -x "$exe" ]; then
  echo "excelkorvane is not built yet" >&2
  exit 1
fi
exec "$exe" "$@"
