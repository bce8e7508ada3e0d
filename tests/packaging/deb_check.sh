#!/usr/bin/env bash
# Checks the Debian package: scripts/build-deb.sh makes it from the build, lintian finds no error
# or warning in it, and in a throwaway Debian 12 root (debootstrap's minimal system with systemd
# and the package's dependencies, kept as a tar file in the build folder after its first making)
# apt-get installs it as README.md says, the installed program writes its settings with --setup and serves a print job
# through the printer simulator as the service's user, a newer build upgrades it keeping a changed
# settings file byte for byte, and purging removes everything but the user, as Debian's system
# users stay. A second root without systemd's sysusers and tmpfiles tools, installed into with
# "dpkg --root", checks the user and the media folder that the postinst makes by hand.
# Usage: deb_check.sh <source folder> <build folder>
# Needs root (dpkg runs the maintainer scripts chrooted); skipped (77) without it, or when no
# Debian mirror is reachable for the first root.
set -euo pipefail
source_dir=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
source "$source_dir/scripts/lib/service.sh"
if ((EUID != 0)); then
  echo "deb_check: skipped, installing into a root needs root"
  exit 77
fi
work=$(mktemp -d)
root=
pid=
release_root() {
  [[ -n $root ]] || return 0
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
}
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  release_root
  # --one-file-system: never into a mount that is still there.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the package and lintian -------------------------------------------------------------------
mkdir "$work/v1" "$work/v2"
deb1=$(bash "$source_dir/scripts/build-deb.sh" "$build" "$work/v1")
version1=$(dpkg-deb -f "$deb1" Version)
project_version=$(sed -n 's/^project(fiscal_bridge VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ $version1 =~ ^${project_version//./\\.}\.[0-9]+$ ]] ||
  fail "version $version1 is not the project's $project_version with a build number"
[[ $(basename "$deb1") == "fiscal-bridge_${version1}_amd64.deb" ]] || fail "package file named $deb1"
# Made again from the same commit: the same package, byte for byte.
mkdir "$work/again"
cmp -s "$deb1" "$(bash "$source_dir/scripts/build-deb.sh" "$build" "$work/again")" ||
  fail "a second package from the same build and commit differs from the first"
# The next commit's build.
version2=${version1%.*}.$((${version1##*.} + 1))
deb2=$(FB_DEB_VERSION=$version2 bash "$source_dir/scripts/build-deb.sh" "$build" "$work/v2")
dpkg --compare-versions "$version2" gt "$version1" || fail "$version2 does not upgrade $version1"

# The files, as README.md's installation by hand puts them, with their modes.
expected=(
  "-rwxr-xr-x ./opt/fiscal-bridge/fiscal-bridge"
  "-rwxr-xr-x ./opt/fiscal-bridge/fiscal-printer-host"
  "-rw-r--r-- ./opt/fiscal-bridge/libfiscal-printer-sim.so"
  "-rw-r--r-- ./opt/fiscal-bridge/web/index.html"
  "-rw-r--r-- ./opt/fiscal-bridge/web/fiscal-bridge.js"
  "-rw-r--r-- ./lib/systemd/system/fiscal-bridge.service"
  "-rw-r--r-- ./lib/systemd/system/fiscal-bridge.service.d/settings-required.conf"
  "-rw-r--r-- ./usr/lib/sysusers.d/fiscal-bridge.conf"
  "-rw-r--r-- ./usr/lib/tmpfiles.d/fiscal-bridge.conf"
  "-rw-r--r-- ./usr/share/doc/fiscal-bridge/copyright"
  "-rw-r--r-- ./usr/share/doc/fiscal-bridge/changelog.gz"
)
contents=$(dpkg-deb -c "$deb1" | awk '{print $1, $6}')
for line in "${expected[@]}"; do
  grep -qxF -- "$line" <<<"$contents" || fail "the package lacks $line"
done
cmp -s <(dpkg-deb --fsys-tarfile "$deb1" | tar -xO ./lib/systemd/system/fiscal-bridge.service) \
  "$source_dir/packaging/fiscal-bridge.service" || fail "the packaged unit is not packaging/fiscal-bridge.service"
control_files=$(dpkg-deb --ctrl-tarfile "$deb1" | tar -t)
for script in postinst prerm postrm; do
  grep -qx "./$script" <<<"$control_files" || fail "no $script in the package"
done

# No error or warning; the one override, /opt (its reason in packaging/debian/lintian-overrides),
# is shown, and shows that lintian looked at the package.
lintian_out=$(lintian --show-overrides "$deb1" 2>&1) || true
grep -E '^[EW]:' <<<"$lintian_out" && fail "lintian found errors or warnings"
grep -q '^O: fiscal-bridge: dir-or-file-in-opt ' <<<"$lintian_out" ||
  fail "lintian did not check the package: $lintian_out"
grep -E '^[EWO]:' <<<"$lintian_out" | cut -d' ' -f1-3 | sort | uniq -c | sed 's/^ */lintian: /'

# --- a Debian 12 root --------------------------------------------------------------------------
depends=$(dpkg-deb -f "$deb1" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort)
include=$(printf '%s\n' systemd "$depends" | sort -u | paste -sd,)
cache=$build/debian-root/bookworm-$(md5sum <<<"$include" | cut -c1-12).tar
if [[ ! -f $cache ]]; then
  mirror=$(sed -n 's/^URIs: *\([^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  mirror=${mirror:-$(awk '$1 == "deb" && $2 ~ /debian$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)}
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "deb_check: making a Debian 12 root from $mirror (once; kept in $cache)"
  mkdir -p "$work/made" "$(dirname "$cache")"
  if ! debootstrap --variant=minbase --include="$include" bookworm "$work/made" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
    tail -5 "$work/debootstrap.log"
    echo "deb_check: skipped, debootstrap could not make a Debian 12 root from $mirror"
    exit 77
  fi
  tar -C "$work/made" -cf "$cache.part" . && mv "$cache.part" "$cache"
  rm -rf --one-file-system "$work/made"
fi

# A fresh root from the cache; its files (type, mode, owner), for comparison after the purge.
fresh_root() { # folder
  root=$1
  mkdir "$root"
  tar -C "$root" -xf "$cache"
  mount --bind /proc "$root/proc"
}
listing() {
  # dpkg's and apt's own records, logs and caches change with every package; /run is a memory
  # file system on a running system (systemd-analyze leaves a file there).
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./run -o -path ./tmp -o -path ./var/lib/dpkg \
    -o -path ./var/lib/apt -o -path ./var/log/dpkg.log -o -path ./var/log/apt \
    -o -path ./var/cache/debconf -o -path ./var/cache/apt \) -prune -o \
    -printf '%p %y %m %U:%G\n' | sort)
}
in_root() { chroot "$root" "$@"; }
root_dpkg() { dpkg --root="$root" "$@"; }
root_apt() { DEBIAN_FRONTEND=noninteractive chroot "$root" sh -c 'cd /tmp && apt-get -y "$@"' apt "$@"; }
user_line() { grep "^$1:" "$root/etc/$2" || true; }

# After the purge only the user, its group and its dialout membership may differ from before: the
# user stays, as Debian's system users do, and so do the backups of the user files. /opt, which
# base-files makes and no package owns, goes with the package's last folder there: dpkg removes the
# folders that no other package lists after the postrm, whatever the package does.
check_purged() { # listing-before passwd-before group-before
  local after
  after=$(listing)
  local changed
  changed=$(diff <(echo "$1") <(echo "$after") | grep '^[<>]' |
    grep -vE '^> \./etc/(passwd|group|shadow|gshadow)- |^< \./opt d 755 0:0$' || true)
  [[ -z $changed ]] || fail "the purge left the root changed: $changed"
  local passwd_diff group_diff
  passwd_diff=$(diff <(echo "$2") "$root/etc/passwd" | grep '^[<>]' || true)
  [[ $passwd_diff =~ ^\>\ fiscal-bridge: && $(wc -l <<<"$passwd_diff") == 1 ]] ||
    fail "/etc/passwd after the purge differs by more than the user fiscal-bridge: $passwd_diff"
  group_diff=$(diff <(echo "$3") "$root/etc/group" | grep '^>' | cut -d: -f1 | sort | paste -sd' ' || true)
  [[ $group_diff == "> dialout > fiscal-bridge" ]] ||
    fail "/etc/group after the purge differs in other groups than fiscal-bridge and dialout: $group_diff"
}

# The user, its groups and the media folder, as the service needs them.
check_user() {
  local entry
  entry=$(user_line fiscal-bridge passwd)
  [[ $entry =~ ^fiscal-bridge:x:[0-9]+:[0-9]+:[^:]*:/var/lib/fiscal-bridge:/usr/sbin/nologin$ ]] ||
    fail "the user fiscal-bridge is not a system user without login: '$entry'"
  [[ $(user_line dialout group) =~ [:,]fiscal-bridge(,|$) ]] || fail "fiscal-bridge is not in dialout"
  [[ -n $(user_line fiscal-bridge group) ]] || fail "no group fiscal-bridge"
  local srv
  srv=$(in_root stat -c '%a %U %G' /srv/fiscal-bridge 2>&1) || true
  [[ $srv == "2770 fiscal-bridge fiscal-bridge" ]] || fail "/srv/fiscal-bridge is '$srv'"
}

# --- install, set up, serve, upgrade, remove, purge --------------------------------------------
fresh_root "$work/root"
before=$(listing) passwd_before=$(cat "$root/etc/passwd") group_before=$(cat "$root/etc/group")

cp "$deb1" "$deb2" "$root/tmp/"
if ! install_out=$(root_apt install "./$(basename "$deb1")" 2>&1); then
  fail "apt-get install $version1: $install_out"
fi
grep -q -- "--setup --allowed-origins ORIGIN" <<<"$install_out" ||
  fail "the installation does not say how to close the service: $install_out"
check_user
[[ $(systemctl --root="$root" is-enabled fiscal-bridge.service 2>&1) == enabled ]] ||
  fail "the service is not enabled: $(systemctl --root="$root" is-enabled fiscal-bridge.service 2>&1)"
# systemd's own reading of the installed unit with its drop-in, in the root: no start before
# --setup, a start after it.
in_root systemd-analyze condition --unit=fiscal-bridge.service >/dev/null 2>&1 &&
  fail "the installed service would start without a settings file"

# --setup as README.md says, run by the installed program in the root; then the service as its
# user, in the state folder that systemd makes for it, on a free port.
password=Till-3-secret
if ! setup_out=$(printf '%s\n' "$password" | in_root /opt/fiscal-bridge/fiscal-bridge --setup \
  --allowed-origins https://pos.example.com --media-folders /srv/fiscal-bridge 2>&1); then
  fail "--setup in the root: $setup_out"
fi
settings=$root/opt/fiscal-bridge/fiscal-bridge.ini
in_root chgrp fiscal-bridge /opt/fiscal-bridge/fiscal-bridge.ini
in_root systemd-analyze condition --unit=fiscal-bridge.service >/dev/null 2>&1 ||
  fail "the installed service would not start after --setup: $(in_root systemd-analyze condition --unit=fiscal-bridge.service 2>&1)"
uid=$(user_line fiscal-bridge passwd | cut -d: -f3) gid=$(user_line fiscal-bridge passwd | cut -d: -f4)
dialout=$(user_line dialout group | cut -d: -f3)
install -d -o "$uid" -g "$gid" -m 0755 "$root/var/lib/fiscal-bridge" "$root/var/log/fiscal-bridge"
port=$(free_port)
printf 'Port=%s\nLogFile=/var/log/fiscal-bridge/fiscal-bridge.log\n; till 3 of shop 12\n' "$port" >>"$settings"
chroot --userspec="$uid:$gid" --groups="$gid,$dialout" "$root" /bin/sh -c \
  'cd /var/lib/fiscal-bridge && exec /opt/fiscal-bridge/fiscal-bridge --service' \
  >"$work/service.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
url=http://127.0.0.1:$port/VIRAD/api
status=$(curl -s -o /dev/null -w '%{http_code}' -u "till:$password" "$url/version")
[[ $status == 200 ]] || fail "the installed service answers its version with $status: $(cat "$work/service.out")"
status=$(curl -s -o /dev/null -w '%{http_code}' -u "till:wrong" "$url/version")
[[ $status != 200 ]] || fail "the installed service is open after --setup: a wrong password got 200"
status=$(curl -s -o "$work/print.json" -w '%{http_code}' -u "till:$password" "$url/fiscPrinterRequest" \
  -d '{"dll":"/opt/fiscal-bridge/libfiscal-printer-sim.so","mediaRequests":[{"mediaName":"COM1","mediaContent":"SReceipt\r\nTCoffee 2.50"}]}')
[[ $status == 200 ]] || fail "a print job through the installed simulator: $status $(cat "$work/print.json")"
grep -q 'COM1 accepted .*Coffee 2.50' "$root/var/lib/fiscal-bridge/fiscal-printer-sim.log" 2>/dev/null ||
  fail "the printer simulator's journal in /var/lib/fiscal-bridge lacks the printed line: $(cat "$work/print.json"; ls -la "$root/var/lib/fiscal-bridge"; cat "$work/service.out")"
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
pid=
# Certificates beside the settings, which the purge removes with them: --make-certificate's, and a
# root certificate that the settings name without a folder.
in_root /opt/fiscal-bridge/fiscal-bridge --make-certificate >"$work/certificate.out" 2>&1 ||
  fail "--make-certificate in the root: $(cat "$work/certificate.out")"
cp "$root/opt/fiscal-bridge/fiscal-bridge-ca.crt" "$root/opt/fiscal-bridge/shop-root.pem"
printf 'rootCertificateFileName=shop-root.pem\n' >>"$settings"
cp -p "$settings" "$work/settings.kept"
settings_stat=$(stat -c '%a %u %g' "$settings")

if ! upgrade_out=$(root_apt install "./$(basename "$deb2")" 2>&1); then
  fail "apt-get install $version2 over $version1: $upgrade_out"
fi
installed=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Version}' fiscal-bridge)
[[ $installed == "$version2" ]] || fail "after the upgrade $installed is installed, not $version2"
cmp "$work/settings.kept" "$settings" || fail "the upgrade changed the settings file"
[[ $(stat -c '%a %u %g' "$settings") == "$settings_stat" ]] ||
  fail "the upgrade changed the settings file's mode or owner: $(stat -c '%a %u %g' "$settings")"
grep -q -- "--setup" <<<"$upgrade_out" && fail "the upgrade asks for --setup although settings exist"
[[ $(systemctl --root="$root" is-enabled fiscal-bridge.service 2>&1) == enabled ]] ||
  fail "the upgrade left the service $(systemctl --root="$root" is-enabled fiscal-bridge.service 2>&1)"

# Removal keeps the settings (the administrator's configuration) until the purge.
root_apt remove fiscal-bridge >"$work/remove.out" 2>&1 || fail "apt-get remove: $(cat "$work/remove.out")"
[[ ! -e $root/opt/fiscal-bridge/fiscal-bridge ]] || fail "apt-get remove left the program"
cmp -s "$work/settings.kept" "$settings" || fail "apt-get remove did not keep the settings file"
root_apt purge fiscal-bridge >"$work/purge.out" 2>&1 || fail "apt-get purge: $(cat "$work/purge.out")"
release_root
check_purged "$before" "$passwd_before" "$group_before"

# --- without systemd's tools: the user and the media folder by hand -----------------------------
fresh_root "$work/root-plain"
before=$(listing) passwd_before=$(cat "$root/etc/passwd") group_before=$(cat "$root/etc/group")
for tool in systemd-sysusers systemd-tmpfiles; do
  mv "$root/usr/bin/$tool" "$work/$tool.aside"
done
root_dpkg -i "$deb1" >"$work/plain.out" 2>&1 || fail "dpkg -i without systemd's tools: $(cat "$work/plain.out")"
check_user
# A service that the administrator disabled stays so through an upgrade.
systemctl --root="$root" disable fiscal-bridge.service >/dev/null 2>&1
root_dpkg -i "$deb2" >"$work/plain-upgrade.out" 2>&1 ||
  fail "dpkg -i $version2 without systemd's tools: $(cat "$work/plain-upgrade.out")"
[[ $(systemctl --root="$root" is-enabled fiscal-bridge.service 2>&1) == disabled ]] ||
  fail "the upgrade enabled a disabled service: $(systemctl --root="$root" is-enabled fiscal-bridge.service 2>&1)"
root_dpkg --purge fiscal-bridge >"$work/plain-purge.out" 2>&1 ||
  fail "dpkg --purge without systemd's tools: $(cat "$work/plain-purge.out")"
for tool in systemd-sysusers systemd-tmpfiles; do
  mv "$work/$tool.aside" "$root/usr/bin/$tool"
done
check_purged "$before" "$passwd_before" "$group_before"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "package checks passed: $version1 installed, set up, served, upgraded to $version2 and purged"
