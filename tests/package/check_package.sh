#!/usr/bin/env bash
# Builds the Debian package from a finished build folder and checks what it
# holds: the programs, the desktop entries, the icons, the service's units,
# account and example configuration, and the run-time dependencies.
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
    ./usr/bin/zerlind \
    ./usr/share/applications/zerlin.desktop ./usr/share/applications/pomvek.desktop \
    ./usr/share/icons/hicolor/scalable/apps/zerlin.svg \
    ./usr/share/icons/hicolor/scalable/apps/pomvek.svg \
    ./usr/lib/systemd/system/zerlind.service ./usr/lib/systemd/user/zerlind.service \
    ./usr/lib/sysusers.d/zerlin.conf ./etc/zerlin/zerlind.conf; do
    if ! grep -qxF "$path" <<<"$contents"; then
        echo "missing from the package: $path"
        failed=1
    fi
done

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6serialport6 libqt6widgets6 libqt6network6 qt6-qpa-plugins libqt6svg6 fonts-noto-cjk \
    libsystemd0; do
    if ! grep -q "$dep" <<<"$depends"; then
        echo "the package does not depend on $dep: $depends"
        failed=1
    fi
done

# The example configuration is the administrator's: upgrades keep its changes.
conffiles=$(dpkg-deb -I "$deb" conffiles 2>/dev/null || true)
if ! grep -qxF /etc/zerlin/zerlind.conf <<<"$conffiles"; then
    echo "/etc/zerlin/zerlind.conf is not a conffile: $conffiles"
    failed=1
fi
# The system unit runs as the account that the sysusers file makes.
grep -qx "User=zerlin" "$source_dir/packaging/zerlind.service" ||
    { echo "zerlind.service does not run as zerlin"; failed=1; }
grep -q "^u zerlin " "$source_dir/packaging/zerlin.sysusers" ||
    { echo "zerlin.sysusers does not make the account zerlin"; failed=1; }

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
