#!/usr/bin/env bash
# Checks both zerlind unit files with systemd-analyze verify: the system unit
# and the user unit. Any message counts as a fault, since systemd only warns
# about an unknown key or a bad value and goes on without it. First, without
# systemd-analyze, that the system unit keeps the lock folders of its own.
# Usage: check_units.sh ZERLIND_PROGRAM PACKAGING_FOLDER
set -euo pipefail
program=$1
packaging=$2

# A lock file that another user leaves for the device in /run/lock (/var/lock
# where it is a folder of its own) must not reach the system service: both are
# an empty tmpfs of its own, and /tmp, where Qt's serial port then keeps its
# lock file, is private.
unit_values() { # KEY: every value the system unit gives it, one word a line
    sed -n "s/^$1=//p" "$packaging/zerlind.service" | tr ' ' '\n' | sed 's/:.*//' | grep -v '^$' || true
}
hidden=$(unit_values TemporaryFileSystem)
for folder in /run/lock /var/lock; do
    if ! grep -qxF "$folder" <<<"$hidden"; then
        echo "zerlind.service: TemporaryFileSystem= does not hide $folder"
        exit 1
    fi
    for key in BindPaths BindReadOnlyPaths ReadWritePaths; do
        if unit_values "$key" | grep -q "^-\?$folder"; then
            echo "zerlind.service: $key= shows $folder again"
            exit 1
        fi
    done
done
if [ "$(unit_values PrivateTmp)" != yes ]; then
    echo "zerlind.service: /tmp is not private (PrivateTmp=yes)"
    exit 1
fi

if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is missing (Debian package systemd): unit files not checked"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/system" "$work/user" "$work/runtime"
chmod 700 "$work/runtime"
# verify checks that the programs exist; on a build machine the package's
# /usr/bin/zerlind is not there, so the copies name the program just built.
sed "s|/usr/bin/zerlind|$program|g" "$packaging/zerlind.service" >"$work/system/zerlind.service"
sed "s|/usr/bin/zerlind|$program|g" "$packaging/zerlind-user.service" >"$work/user/zerlind.service"

failed=0
check() {
    local output
    if ! output=$("$@" 2>&1) || [ -n "$output" ]; then
        echo "$* says:"
        echo "$output"
        failed=1
    fi
}
check systemd-analyze verify "$work/system/zerlind.service"
# A user manager needs a runtime folder; a build machine may have none.
XDG_RUNTIME_DIR=$work/runtime check systemd-analyze --user verify "$work/user/zerlind.service"

[ "$failed" -eq 0 ] && echo "unit files: ok"
exit "$failed"
