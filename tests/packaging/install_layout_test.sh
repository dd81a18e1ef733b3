#!/usr/bin/env bash
# install_layout_test.sh CMAKE BUILD_DIR VERSION: installs the build into a
# temporary prefix and checks the files a desktop install needs, their
# modes, and the metadata's validity where the validators are installed.
set -uo pipefail
cmake=$1 build=$2 version=$3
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

"$cmake" --install "$build" --prefix "$tmp/usr" --component manager >/dev/null || { echo "FAILED: install"; exit 1; }
"$cmake" --install "$build" --prefix "$tmp/usr" --component tools >/dev/null || { echo "FAILED: install tools"; exit 1; }
u=$tmp/usr

for f in bin/vodude2r bin/vodude2r-cli bin/p2p-server bin/clock-sim; do
  check "$f is an executable (0755)" test "$(stat -c %a "$u/$f")" = 755
done
for f in share/applications/vodude2r.desktop share/metainfo/vodude2r.metainfo.xml \
  share/icons/hicolor/scalable/apps/vodude2r.svg share/polkit-1/actions/vodude2r.policy \
  share/man/man1/vodude2r.1.gz share/man/man1/vodude2r-cli.1.gz \
  lib/systemd/user/vodude2r-download.service lib/systemd/user/vodude2r-download.timer; do
  check "$f is a plain file (0644)" test "$(stat -c %a "$u/$f")" = 644
done

check "both programs report the build's version" \
  test "$("$u/bin/vodude2r-cli" --version)/$("$u/bin/vodude2r" --version)" = "vodude2r-cli $version/vodude2r $version"
check "the menu entry starts the manager from the Office menu" \
  grep -qxF -e 'Categories=Office;' "$u/share/applications/vodude2r.desktop"
check "the user service runs the installed CLI" grep -q '^ExecStart=/.*/vodude2r-cli download ' \
  "$u/lib/systemd/user/vodude2r-download.service"
check "the policy names the installed manager" \
  grep -q 'org.freedesktop.policykit.exec.path">/.*/bin/vodude2r<' "$u/share/polkit-1/actions/vodude2r.policy"
check "the manual pages are gzip files" gzip -t "$u/share/man/man1/vodude2r.1.gz" "$u/share/man/man1/vodude2r-cli.1.gz"
if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate" desktop-file-validate "$u/share/applications/vodude2r.desktop"
fi
if command -v appstreamcli >/dev/null; then
  # Errors fail; the warning that the id is not a reverse domain name is
  # accepted, since the project owns no domain to name it after.
  appstreamcli validate --no-net "$u/share/metainfo/vodude2r.metainfo.xml" >"$tmp/appstream" 2>&1
  check "appstreamcli validate finds no errors" bash -c '! grep "^E:" "$1"' - "$tmp/appstream"
fi
if command -v xmllint >/dev/null; then
  check "the policy is well-formed XML" xmllint --noout "$u/share/polkit-1/actions/vodude2r.policy"
fi

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]
