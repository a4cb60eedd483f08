# Shared by the Windows build scripts (sourced, not run): the target, the cache folder,
# the sources and the cache keys.
target=x86_64-w64-mingw32
windows_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$windows_dir/../.." && pwd)
toolchain_file="$root/cmake/mingw-w64.cmake"
# Outside the checkout: every worktree and clone shares one set of built libraries.
cache="${CELVARA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/celvara-windows}"
sources="$cache/sources"
jobs=${JOBS:-$(nproc)}
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)

# The version of a Debian source package that the enabled source archive offers.
source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

# The installed version of each binary package given, one "name version" a line.
installed_versions() {
  dpkg-query -W -f='${Package} ${Version}\n' "$@"
}

# A cache key: what went into a build, hashed. Arguments: lines of inputs, the recipe
# among them; the cross compiler, the functions below and the toolchain file always count.
cache_key() {
  {
    printf '%s\n' "$@"
    installed_versions g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    declare -f unpack_source target_pkg_config
    sha256sum <"$toolchain_file"
  } | sha256sum | cut -c1-16
}

# Unpacks the source package into a fresh folder under the given work folder and prints
# that folder. The downloaded files stay in $sources: the archive keeps only the current
# version of a package, so a rebuild of an older key needs them.
unpack_source() {
  local package=$1 version=$2 work=$3
  local upstream=${version#*:}
  local dsc="$sources/${package}_${upstream}.dsc"
  mkdir -p "$sources"
  local orig=("$sources/${package}_${upstream%-*}".orig.tar.*)
  if [[ ! -f $dsc && ! -f ${orig[0]} ]]; then
    (cd "$sources" && apt-get source --download-only -q "$package=$version" >/dev/null 2>&1) || true
    orig=("$sources/${package}_${upstream%-*}".orig.tar.*)
  fi
  local into="$work/$package"
  rm -rf "$into"
  if [[ -f $dsc ]] && dpkg-source --no-check --no-copy -x "$dsc" "$into" >/dev/null 2>&1; then
    :
  elif [[ -f ${orig[0]} ]]; then
    # A mirror that lost the packaging tarball still serves the upstream one.
    mkdir -p "$into"
    tar -xf "${orig[0]}" -C "$into" --strip-components=1
  else
    echo "No se pudo descargar el código fuente de $package $version" >&2
    return 1
  fi
  echo "$into"
}

# Only the target's pkg-config files, never the host's.
target_pkg_config() {
  local dirs=() prefix
  for prefix in "$@"; do dirs+=("$prefix/lib/pkgconfig"); done
  dirs+=("/usr/$target/lib/pkgconfig")
  export PKG_CONFIG_LIBDIR
  PKG_CONFIG_LIBDIR=$(IFS=:; echo "${dirs[*]}")
  export PKG_CONFIG_PATH=
}
