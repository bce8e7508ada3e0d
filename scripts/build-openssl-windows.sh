#!/usr/bin/env bash
# Builds OpenSSL for the Windows programs: static libraries cross-compiled with mingw-w64 from
# Debian's own source package of the OpenSSL that the Linux build uses, cached per version and
# target so that a machine builds each once.
#   scripts/build-openssl-windows.sh <x86_64|i686>
# Prints, as its last line, the folder that holds include/ and lib/ (libssl.a, libcrypto.a):
#   ${FB_OPENSSL_CACHE:-/var/cache/fiscal-bridge}/openssl-<version>-<target>
# The source comes through apt-get source under a private apt configuration: a temporary source
# list with deb-src lines for this machine's Debian mirrors, its own lists and cache, used for
# these commands only; the machine's apt configuration is neither read for sources nor changed.
# Progress goes to standard error; the build's seconds are kept in the folder as build-seconds.
set -euo pipefail

arch=${1:?usage: build-openssl-windows.sh x86_64|i686}
# No assembly for i686: binutils 2.40's 32-bit COFF assembler cannot take the position-independent
# relocations of OpenSSL's x86 assembly (BFD_RELOC_386_GOTPC); the C code is the same.
case $arch in
  x86_64) openssl_target=mingw64 target_options=() ;;
  i686) openssl_target=mingw target_options=(no-asm) ;;
  *) echo "build-openssl-windows: unknown target $arch" >&2; exit 2 ;;
esac
host=$arch-w64-mingw32
cache=${FB_OPENSSL_CACHE:-/var/cache/fiscal-bridge}
say() { echo "build-openssl-windows: $*" >&2; }

# The version of the Linux build's OpenSSL, so that both programs carry the same code.
wanted=$(dpkg-query -W -f='${source:Version}' libssl-dev 2>/dev/null || true)
if [[ -z $wanted ]]; then
  wanted=$(apt-cache policy libssl-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')
fi
[[ $wanted == "(none)" ]] && wanted=

mkdir -p "$cache"
# One build at a time per machine: the 32- and 64-bit configures may run side by side.
exec {lock}> "$cache/.openssl.lock"
flock "$lock"

done_folder() { # version
  local folder="$cache/openssl-$1-$host"
  [[ -f $folder/complete ]] && echo "$folder"
}
# The mirror may lack the wanted version's source (a security update's, say); the version built
# instead is noted, so that a later run finds the cache without asking the mirror.
note="$cache/openssl-for-${wanted:-none}"
if [[ -n $wanted ]] && { folder=$(done_folder "$wanted") ||
  { [[ -f $note ]] && folder=$(done_folder "$(cat "$note")"); }; }; then
  say "cached: $folder"
  echo "$folder"
  exit 0
fi

started=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/fb-openssl.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt fetches as its own unprivileged user where it can write.
chmod 755 "$work"

# deb-src lines for the Debian entries of the machine's source lists: deb822 .sources files and
# one-line .list files alike; only entries signed with Debian's archive keys, or whose address
# names Debian, so that no other vendor's archive is asked.
debian_source_lines() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (signed ~ /debian-archive-keyring/ || (signed == "" && uris ~ /debian/))) {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
            printf "deb-src%s %s %s %s\n", (signed != "" ? " [signed-by=" signed "]" : ""), u[i], s[j], comps
        }
        types = uris = suites = comps = signed = ""; enabled = 1
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
      /^Enabled:[ \t]*no/ { types = "" }
      END { flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -n 's/^[ \t]*deb[ \t]\+\(.*debian.*\)$/deb-src \1/p' "$file"
  done
}

apt_options=(
  -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/apt-cache"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
)
mkdir -p "$work/parts" "$work/lists/partial" "$work/apt-cache/archives/partial" "$work/source"
debian_source_lines | sort -u > "$work/sources.list"
if [[ ! -s $work/sources.list ]]; then
  say "no Debian mirror in /etc/apt: cannot fetch the source package"
  exit 1
fi
say "source lists for this command only:"
sed 's/^/  /' "$work/sources.list" >&2
apt-get "${apt_options[@]}" -qq update >&2
cd "$work/source"
chown _apt "$work/source" 2>/dev/null || true
# The version noted for another target, the wanted one, then the mirror's others, newest first.
versions=$( {
  [[ -f $note ]] && cat "$note"
  [[ -n $wanted ]] && echo "$wanted"
  apt-cache "${apt_options[@]}" showsrc openssl | sed -n 's/^Version: //p' | sort -rV
} | awk '!seen[$0]++')
version=
for candidate in $versions; do
  if apt-get "${apt_options[@]}" -qq source "openssl=$candidate" >&2 2>"$work/apt-errors"; then
    version=$candidate
    break
  fi
  say "the source of openssl $candidate cannot be fetched: $(grep -m1 '^E:' "$work/apt-errors" || true)"
  find "$work/source" -mindepth 1 -delete
done
if [[ -z $version ]]; then
  say "no source package of openssl could be fetched"
  exit 1
fi
[[ $version == "$wanted" ]] || say "building $version instead of $wanted"
[[ -z $wanted ]] || echo "$version" > "$note"
if folder=$(done_folder "$version"); then
  say "cached: $folder"
  echo "$folder"
  exit 0
fi
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -1)
fetched=$SECONDS

# Static libraries only, no loadable modules (so nothing is looked for beside the program), no
# engines, and no configuration file read at start: a service's TLS then depends on its own
# settings alone, as the program sets protocol and suites itself. Built in a temporary folder and
# moved into the cache whole, so that an interrupted build leaves no half folder behind.
folder="$cache/openssl-$version-$host"
staging="$folder.partial"
rm -rf "$staging" "$staging.root"
say "building OpenSSL $version for $host in $tree"
(
  cd "$tree"
  ./Configure "$openssl_target" --cross-compile-prefix="$host-" --prefix="$folder" \
    --libdir=lib --openssldir="$folder/ssl" no-shared no-module no-engine no-tests \
    no-autoload-config "${target_options[@]}" >&2
  make -s -j"$(nproc)" build_libs >&2
  make -s install_dev DESTDIR="$staging.root" >/dev/null
)
mv "$staging.root$folder" "$staging"
rm -rf "$staging.root"
rm -rf "$staging/lib/pkgconfig"
echo "$version" > "$staging/version"
echo $((SECONDS - started)) > "$staging/build-seconds"
say "fetched in $((fetched - started)) s, built in $((SECONDS - fetched)) s"
touch "$staging/complete"
rm -rf "$folder"
mv "$staging" "$folder"
echo "$folder"
