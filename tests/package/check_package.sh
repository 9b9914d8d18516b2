#!/usr/bin/env bash
# Builds the Debian package from a finished build folder and checks what it
# holds: the three programs, the desktop entries, the icons and the run-time
# dependencies that the linker cannot see.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
failed=0
for path in ./usr/bin/zerlin ./usr/bin/pomvek ./usr/bin/relay-board-sim ./usr/bin/zerlinctl \
    ./usr/share/applications/zerlin.desktop ./usr/share/applications/pomvek.desktop \
    ./usr/share/icons/hicolor/scalable/apps/zerlin.svg \
    ./usr/share/icons/hicolor/scalable/apps/pomvek.svg; do
    if ! grep -qxF "$path" <<<"$contents"; then
        echo "missing from the package: $path"
        failed=1
    fi
done

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6serialport6 libqt6widgets6 libqt6network6 qt6-qpa-plugins libqt6svg6 fonts-noto-cjk; do
    if ! grep -q "$dep" <<<"$depends"; then
        echo "the package does not depend on $dep: $depends"
        failed=1
    fi
done

# The entries name programs and icons that the package really installs.
for app in zerlin pomvek; do
    entry=$source_dir/packaging/$app.desktop
    grep -qx "Exec=$app" "$entry" || { echo "$entry: Exec is not $app"; failed=1; }
    grep -qx "Icon=$app" "$entry" || { echo "$entry: Icon is not $app"; failed=1; }
    if command -v desktop-file-validate >/dev/null 2>&1; then
        desktop-file-validate "$entry" || failed=1
    fi
done

[ "$failed" -eq 0 ] && echo "package contents: ok ($(basename "$deb"))"
exit "$failed"
