# Sourced by the scripts beside it.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs what packages.txt lists and this machine lacks. Without apt it can only say what is needed.
install_packages() {
  local wanted missing=() package sudo=()
  mapfile -t wanted < <(grep -v '^#' "$root/scripts/packages.txt")
  if ! command -v apt-get >/dev/null; then
    echo "This is not Debian. Make sure that the equivalents of these packages are installed: ${wanted[*]}" >&2
    return
  fi
  for package in "${wanted[@]}"; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  ((EUID == 0)) || sudo=(sudo)
  echo "Installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# build PRESET [TARGET]: standard output stays free for what runs afterwards.
build() {
  (
    cd "$root"
    [[ -f build/$1/build.ninja ]] || cmake --preset "$1" --log-level=WARNING
    cmake --build --preset "$1" ${2:+--target "$2"}
  ) >&2
}
