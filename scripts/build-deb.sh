#!/usr/bin/env bash
# Builds the Debian package of a Linux build with dpkg's own tools (dpkg-dev), on Debian 12:
#   scripts/build-deb.sh [build folder] [output folder]
# The build folder (default: build) is an optimised build (Release or RelWithDebInfo, no
# sanitizer) with fiscal-bridge, fiscal-printer-host and libfiscal-printer-sim.so built, e.g.
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFB_BENCHMARKS=OFF
#   cmake --build build --target fiscal-bridge fiscal-printer-sim
# The output, fiscal-bridge_<version>_amd64.deb, goes to the output folder (default: the build
# folder); its path is printed.
#
# The version is the project's (CMakeLists.txt, major.minor) with the number of commits as the
# third part, 1.0.347 say (0 outside a git checkout), as the Windows installer's, so that every
# build upgrades the one before; FB_DEB_VERSION sets another (an upgrade test needs a newer one).
# FB_DEB_MAINTAINER sets the maintainer, "Name <address>".
#
# The package ships the programs stripped: their debug information goes to <file>.debug beside
# the build's own file, which stays as built, and the stripped copy names it (a debug link).
#
# What goes where, as README.md's "Running as a service" installs it by hand:
#   /opt/fiscal-bridge/               the program, its printer host, the printer simulator, and
#                                     the settings file fiscal-bridge.ini that --setup writes
#   /opt/fiscal-bridge/web/index.html the diagnostic page
#   /opt/fiscal-bridge/web/fiscal-bridge.js the client module for business applications
#   /lib/systemd/system/              the unit, with a drop-in that starts it only once the
#                                     settings file exists
#   /usr/lib/sysusers.d, tmpfiles.d   the user fiscal-bridge and the media folder /srv/fiscal-bridge
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
project_version=$(sed -n 's/^project(fiscal_bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
commits=$(git -C "$root" rev-list --count HEAD 2>/dev/null || echo 0)
version=${FB_DEB_VERSION:-$project_version.$commits}
maintainer=${FB_DEB_MAINTAINER:-fiscal-bridge developers <fiscal-bridge@example.com>}
fail() { echo "build-deb: $*" >&2; exit 1; }

[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || fail "$version is no version of a native package"
cache=$build/CMakeCache.txt
[[ -f $cache ]] || fail "$build is no CMake build folder"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
[[ $build_type == @(Release|RelWithDebInfo|MinSizeRel) ]] ||
  fail "$build is a ${build_type:-untyped} build; the package takes Release or RelWithDebInfo"
sanitize=$(sed -n 's/^FB_SANITIZE:[A-Z]*=//p' "$cache")
[[ -z $sanitize ]] || fail "$build is built with FB_SANITIZE=$sanitize"
programs=(fiscal-bridge fiscal-printer-host)
libraries=(libfiscal-printer-sim.so)
for file in "${programs[@]}" "${libraries[@]}"; do
  [[ -f $build/$file ]] || fail "no $file in $build"
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
package=$stage/fiscal-bridge
opt=$package/opt/fiscal-bridge
doc=$package/usr/share/doc/fiscal-bridge
install -d -m 0755 "$opt/web" "$doc" "$package/DEBIAN" "$stage/debian" \
  "$package/lib/systemd/system/fiscal-bridge.service.d" "$package/usr/lib/sysusers.d" \
  "$package/usr/lib/tmpfiles.d" "$package/usr/share/lintian/overrides"

# Stripped as dh_strip strips: no symbols a debugger or the loader does not need, no .comment or
# .note section.
for file in "${programs[@]}" "${libraries[@]}"; do
  objcopy --only-keep-debug "$build/$file" "$build/$file.debug"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded \
    -o "$opt/$file" "$build/$file"
  (cd "$build" && objcopy --add-gnu-debuglink="$file.debug" "$opt/$file")
done
chmod 0755 "${programs[@]/#/$opt/}"
chmod 0644 "${libraries[@]/#/$opt/}"
install -m 0644 "$root/web/index.html" "$root/web/fiscal-bridge.js" "$opt/web/"
install -m 0644 "$root/packaging/fiscal-bridge.service" "$package/lib/systemd/system/"
install -m 0644 "$root/packaging/debian/settings-required.conf" \
  "$package/lib/systemd/system/fiscal-bridge.service.d/"
install -m 0644 "$root/packaging/fiscal-bridge.sysusers" "$package/usr/lib/sysusers.d/fiscal-bridge.conf"
install -m 0644 "$root/packaging/fiscal-bridge.tmpfiles" "$package/usr/lib/tmpfiles.d/fiscal-bridge.conf"
install -m 0644 "$root/packaging/debian/lintian-overrides" \
  "$package/usr/share/lintian/overrides/fiscal-bridge"
install -m 0644 "$root/packaging/debian/copyright" "$doc/"
gzip -9n <"$root/README.md" >"$doc/README.md.gz"

# The changelog: one entry for this build, dated by its commit.
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "no commit")
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
{
  echo "fiscal-bridge ($version) stable; urgency=medium"
  echo
  echo "  * Build $version of fiscal-bridge $project_version, from commit $commit."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$stamp")"
} >"$stage/debian/changelog"
gzip -9n <"$stage/debian/changelog" >"$doc/changelog.gz"
sed "s|@MAINTAINER@|$maintainer|" "$root/packaging/debian/control.in" >"$stage/debian/control"

for script in postinst prerm postrm; do
  install -m 0755 "$root/packaging/debian/$script" "$package/DEBIAN/"
done

# The dependencies are the shared libraries' packages that the files need; the control file comes
# from the changelog and those, with the installed size.
(
  cd "$stage"
  dpkg-shlibdeps -Tdebian/substvars "${programs[@]/#/$opt/}" "${libraries[@]/#/$opt/}" 2>&1 |
    grep -v 'binaries to analyze should already be installed in their package' >&2 || true
  dpkg-gencontrol -pfiscal-bridge -Pfiscal-bridge -Tdebian/substvars
)
(cd "$package" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$package/DEBIAN/md5sums"
file=$out/fiscal-bridge_${version}_amd64.deb
# The files' times are the commit's too: the same commit gives the same package, byte for byte.
SOURCE_DATE_EPOCH=$stamp dpkg-deb --root-owner-group -Zxz --build "$package" "$file" >/dev/null
echo "$file"
