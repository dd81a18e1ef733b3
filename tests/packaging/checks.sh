# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the packaging tests: a scratch folder removed at exit, and
# check DESCRIPTION COMMAND..., which runs the command, counts it and prints
# its output when it fails.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 checks=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  checks=$((checks + 1))
  if ! "$@" >"$tmp/out" 2>&1; then
    failures=$((failures + 1))
    echo "FAILED: $what"
    sed 's/^/  /' "$tmp/out"
  fi
}
