#!/usr/bin/env bash
# Checks a systemd template unit with systemd-analyze verify, as the instance
# selvadur@3 (a template file itself is checked only as instance "i"), and
# its sandbox with systemd-analyze security: an overall exposure above 2.0
# (of 10) fails, and the rating is printed.
#   testing/verify-service-unit.sh [UNIT_FILE]
# On a machine where the logger is not installed, verify reports that the
# ExecStart program is not executable; that one finding is expected here
# and dropped, and the manual pages of Documentation= (not installed either)
# are not looked up. Any other finding fails the check.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
unit="${1:-$here/packaging/selvadur@.service}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
instance="$work/selvadur@3.service"
cp "$unit" "$instance"

program="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$instance" | head -n 1)"
if [ -z "$program" ]; then
  echo "no ExecStart in $unit" >&2
  exit 1
fi

man=yes
[ -x "$program" ] || man=no
set +e
findings="$(systemd-analyze verify --man="$man" "$instance" 2>&1)"
set -e
if [ ! -x "$program" ]; then
  findings="$(printf '%s\n' "$findings" | grep -vxF "selvadur@3.service: Command $program is not executable: No such file or directory" || true)"
fi
if [ -n "$findings" ]; then
  printf '%s\n' "$findings" >&2
  exit 1
fi

# The threshold is on systemd's inner scale, ten times the printed one.
max_exposure=2.0
set +e
security="$(systemd-analyze security --offline=true --threshold="${max_exposure/./}" "$instance" 2>&1)"
status=$?
set -e
rating="$(printf '%s\n' "$security" | sed -n 's/.*Overall exposure level for [^:]*: /exposure /p')"
if [ "$status" -ne 0 ] || [ -z "$rating" ]; then
  printf '%s\n' "$security" | grep -v '✓' >&2
  echo "$unit: exposure above $max_exposure" >&2
  exit 1
fi
echo "service unit verified: $unit ($rating)"
