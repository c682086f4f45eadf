#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the virtual mount need,
# only those missing. Runs as root, or through sudo.
#   --fuzz  also clang with its libFuzzer and sanitizer runtimes, for the
#           -DMARROWTIDE_FUZZ=ON build (scripts/fuzz.sh); the normal build and
#           CI do not need them.
set -euo pipefail
packages=(cmake g++ make ninja-build qt6-base-dev qt6-base-dev-tools libgl-dev dbus libglib2.0-bin xvfb xauth desktop-file-utils appstream socat dpkg-dev file lld python3)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
