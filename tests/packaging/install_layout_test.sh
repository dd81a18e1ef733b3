#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# install_layout_test.sh CMAKE BUILD_DIR VERSION SOURCE_DIR: installs the
# build into a temporary prefix and checks the files a desktop install needs,
# their modes, the names the menu shows, and the metadata's validity.
set -uo pipefail
cmake=$1 build=$2 version=$3 source=$4
icon_sizes="16 22 24 32 48 64 128 256"
# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"

"$cmake" --install "$build" --prefix "$tmp/usr" --component manager >/dev/null || { echo "FAILED: install"; exit 1; }
"$cmake" --install "$build" --prefix "$tmp/usr" --component tools >/dev/null || { echo "FAILED: install tools"; exit 1; }
u=$tmp/usr

for f in bin/vodude2r bin/vodude2r-cli bin/p2p-server bin/clock-sim; do
  check "$f is an executable (0755)" test "$(stat -c %a "$u/$f")" = 755
done
for f in share/applications/vodude2r.desktop share/metainfo/vodude2r.metainfo.xml \
  share/icons/hicolor/scalable/apps/vodude2r.svg share/polkit-1/actions/vodude2r.policy \
  share/man/man1/vodude2r.1.gz share/man/man1/vodude2r-cli.1.gz \
  lib/systemd/user/vodude2r-download.service lib/systemd/user/vodude2r-download.timer \
  share/man/man1/p2p-server.1.gz share/man/man1/clock-sim.1.gz \
  share/doc/vodude2r/copyright share/doc/vodude2r/changelog.Debian.gz \
  share/doc/vodude2r-tools/copyright share/doc/vodude2r-tools/changelog.Debian.gz \
  share/lintian/overrides/vodude2r share/lintian/overrides/vodude2r-tools; do
  check "$f is a plain file (0644)" test "$(stat -c %a "$u/$f")" = 644
done

png_size() {  # png_size FILE: prints WIDTHxHEIGHT from the PNG header
  local sig
  sig=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$sig" = 89504e470d0a1a0a ] || { echo "$1 is not a PNG"; return 1; }
  od -An -tu4 --endian=big -j16 -N8 "$1" | awk '{print $1 "x" $2}'
}
for n in $icon_sizes; do
  f=share/icons/hicolor/${n}x${n}/apps/vodude2r.png
  check "$f is a plain file (0644)" test "$(stat -c %a "$u/$f")" = 644
  check "$f is a ${n}x${n} PNG" test "$(png_size "$u/$f" 2>&1)" = "${n}x${n}"
done
check "the 48x48 icon is drawn, not blank" bash -c \
  'test "$(convert "$1" -format "%[fx:standard_deviation > 0.05]" info:)" = 1' - \
  "$u/share/icons/hicolor/48x48/apps/vodude2r.png"

# The menu names the program by the window's title: the application title
# of the program's text table, in English and in Chinese.
title_row=$(grep -A1 '^TEXT(57344,' "$source/src/base/texts_table.inc" | tr -d '\n')
title_en=$(sed -E 's/^TEXT\(57344, *u"([^"]*)", *u"([^"]*)"\).*/\1/' <<<"$title_row")
title_zh=$(sed -E 's/^TEXT\(57344, *u"([^"]*)", *u"([^"]*)"\).*/\2/' <<<"$title_row")
desktop=$u/share/applications/vodude2r.desktop
metainfo=$u/share/metainfo/vodude2r.metainfo.xml
check "the application title is found in the text table" test -n "$title_en" -a -n "$title_zh" -a "$title_en" != "$title_row"
check "the menu entry's name is the application title" grep -qxF -e "Name=$title_en" "$desktop"
check "the menu entry's Chinese name is the Chinese application title" grep -qxF -e "Name[zh_CN]=$title_zh" "$desktop"
check "the metainfo's name is the application title" grep -qF -e "<name>$title_en</name>" "$metainfo"
check "the metainfo's Chinese name is the Chinese application title" \
  grep -qF -e "<name xml:lang=\"zh-CN\">$title_zh</name>" "$metainfo"
for key in GenericName 'GenericName\[zh_CN\]' Comment 'Comment\[zh_CN\]' Keywords 'Keywords\[zh_CN\]'; do
  check "the menu entry has ${key//\\/}" grep -qE "^$key=.+" "$desktop"
done
check "the menu entry's icon is the installed one" grep -qxF -e 'Icon=vodude2r' "$desktop"

# The hand-kept Debian changelog must gain an entry when the version moves.
check "the changelog's newest entry is version $version" \
  bash -c 'zcat "$1" | head -1 | grep -q "^vodude2r ($2-[0-9A-Za-z.+~]*) "' - \
  "$u/share/doc/vodude2r/changelog.Debian.gz" "$version"
check "the copyright file is machine-readable (DEP-5) and names the licence" bash -c \
  'head -1 "$1" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
   grep -qx "License: GPL-3.0-or-later" "$1"' - "$u/share/doc/vodude2r/copyright"

check "both programs report the build's version" \
  test "$("$u/bin/vodude2r-cli" --version)/$("$u/bin/vodude2r" --version)" = "vodude2r-cli $version/vodude2r $version"
check "the menu entry starts the manager from the Office menu" \
  grep -qxF -e 'Categories=Office;' "$u/share/applications/vodude2r.desktop"
check "the user service runs the installed CLI" grep -q '^ExecStart=/.*/vodude2r-cli download ' \
  "$u/lib/systemd/user/vodude2r-download.service"
check "the policy names the installed manager" \
  grep -q 'org.freedesktop.policykit.exec.path">/.*/bin/vodude2r<' "$u/share/polkit-1/actions/vodude2r.policy"
check "the manual pages are gzip files" gzip -t "$u/share/man/man1/vodude2r.1.gz" "$u/share/man/man1/vodude2r-cli.1.gz"
# The validators come with scripts/install-deps.
check "desktop-file-validate" desktop-file-validate "$desktop"
# Errors fail; the warning that the id is not a reverse domain name is
# accepted, since the project owns no domain to name it after.
appstreamcli validate --no-net "$metainfo" >"$tmp/appstream" 2>&1
check "appstreamcli validate finds no errors" bash -c '! grep "^E:" "$1"' - "$tmp/appstream"
check "the policy is well-formed XML" xmllint --noout "$u/share/polkit-1/actions/vodude2r.policy"
for page in vodude2r vodude2r-cli p2p-server clock-sim; do
  # man's own warnings: what lintian reports as a manual page's errors.
  check "the manual page of $page renders without warnings" bash -c \
    'out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null); echo "$out"; test -z "$out"' \
    - "$u/share/man/man1/$page.1.gz"
done

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]
