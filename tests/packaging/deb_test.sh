#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# deb_test.sh BUILD_DIR VERSION: checks the Debian packages that
# scripts/package wrote into BUILD_DIR: what each holds, that its version,
# changelog and maintainer agree, and that lintian reports neither an error
# nor a warning. Exits 77 (skipped) when the folder holds no current package
# or lintian is missing, unless VODUDE2R_REQUIRE_PACKAGE=1.
set -uo pipefail
build=$1 version=$2
icon_sizes="16 22 24 32 48 64 128 256"
skip() {
  echo "$1"
  if [ "${VODUDE2R_REQUIRE_PACKAGE:-0}" = 1 ]; then
    echo "FAILED: the package check needs it"
    exit 1
  fi
  echo "skipped"
  exit 77
}

shopt -s nullglob
manager=("$build"/vodude2r_"$version"-*.deb)
tools=("$build"/vodude2r-tools_"$version"-*.deb)
if [ ${#manager[@]} != 1 ] || [ ${#tools[@]} != 1 ]; then
  skip "no packages of version $version in $build (scripts/package builds them)"
fi
manager=${manager[0]} tools=${tools[0]}
for program in src/app/vodude2r src/cli/vodude2r-cli tools/p2p-server/p2p-server tools/clock-sim/clock-sim; do
  if [ "$build/$program" -nt "$manager" ] || [ "$build/$program" -nt "$tools" ]; then
    skip "$program was built after the packages (scripts/package builds them again)"
  fi
done

# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"
holds() {  # holds LISTING PATH...: every PATH is a file in the listing
  local listing=$1 path; shift
  for path in "$@"; do
    grep -qE "^-[^ ]+ root/root +[0-9]+ [0-9-]+ [0-9:]+ \.${path//./\\.}\$" "$listing" || { echo "missing: $path"; return 1; }
  done
}

dpkg-deb -c "$manager" >"$tmp/manager.list" && dpkg-deb -c "$tools" >"$tmp/tools.list" ||
  { echo "FAILED: dpkg-deb cannot read the packages"; exit 1; }
icons=()
for n in $icon_sizes; do icons+=("/usr/share/icons/hicolor/${n}x${n}/apps/vodude2r.png"); done
check "the manager package holds the programs, the menu entry and every icon" holds "$tmp/manager.list" \
  /usr/bin/vodude2r /usr/bin/vodude2r-cli /usr/share/applications/vodude2r.desktop \
  /usr/share/icons/hicolor/scalable/apps/vodude2r.svg "${icons[@]}"
check "the tools package holds the server, the simulator and their manual pages" holds "$tmp/tools.list" \
  /usr/bin/p2p-server /usr/bin/clock-sim /usr/share/man/man1/p2p-server.1.gz /usr/share/man/man1/clock-sim.1.gz
check "the manager package holds no tool and the tools package no manager" bash -c \
  '! grep -qE "/(p2p-server|clock-sim)\$" "$1" && ! grep -qE "/vodude2r(-cli)?\$" "$2"' - \
  "$tmp/manager.list" "$tmp/tools.list"

for deb in "$manager" "$tools"; do
  package=$(dpkg-deb -f "$deb" Package)
  mkdir -p "$tmp/$package"
  dpkg-deb -x "$deb" "$tmp/$package"
  doc=$tmp/$package/usr/share/doc/$package
  check "$package holds its copyright file and changelog" test -f "$doc/copyright" -a -f "$doc/changelog.Debian.gz"
  check "$package's version is the build's version with the changelog's revision" bash -c \
    'v=$(dpkg-deb -f "$1" Version); [[ $v == "$2"-* ]] && zcat "$3" | head -1 | grep -qF "vodude2r ($v) "' - \
    "$deb" "$version" "$doc/changelog.Debian.gz"
  check "$package's maintainer signs the changelog" bash -c \
    'zcat "$2" | grep -m1 "^ -- " | grep -qF " -- $(dpkg-deb -f "$1" Maintainer)  "' - "$deb" "$doc/changelog.Debian.gz"
done

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ] || exit 1

command -v lintian >/dev/null || skip "lintian is not installed (scripts/package --check installs it)"
# Lintian shows errors and warnings by default: any tag it prints is a
# fault. Its standard error only carries notes such as the one on running as
# root.
lintian --fail-on error,warning "$manager" "$tools" >"$tmp/lintian" 2>"$tmp/lintian.err"
status=$?
if [ "$status" != 0 ] || [ -s "$tmp/lintian" ]; then
  echo "FAILED: lintian $(lintian --version) (exit $status):"
  sed 's/^/  /' "$tmp/lintian" "$tmp/lintian.err"
  exit 1
fi
echo "lintian $(lintian --version): no errors, no warnings"
