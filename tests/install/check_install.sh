#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that each file is
# where a desktop looks for it, and that the desktop entry and the metadata
# pass their validators (each skipped, with a message, where absent).
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

id=works.veradune.Marrowtide
expected=(
  "bin/marrowtide"
  "bin/marrowtide-sim"
  "share/applications/$id.desktop"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/metainfo/$id.metainfo.xml"
)
status=0
for f in "${expected[@]}"; do
  if [ -e "$prefix/$f" ]; then echo "found $f"; else echo "MISSING $f"; status=1; fi
done
[ -x "$prefix/bin/marrowtide" ] || { echo "bin/marrowtide is not executable"; status=1; }
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || { echo "the desktop entry names another icon"; status=1; }

skipped=0
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/$id.desktop" || status=1
else
  echo "SKIP: desktop-file-validate is not installed"; skipped=1
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || status=1
else
  echo "SKIP: appstreamcli is not installed"; skipped=1
fi
[ $status -ne 0 ] && exit $status
[ $skipped -ne 0 ] && exit 77
echo "install layout and metadata valid"
