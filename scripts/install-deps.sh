#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when
# any is missing. Runs as root (or through sudo) on a fresh Debian machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-pefile
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libopenimageio-dev
  frei0r-plugins-dev frei0r-plugins ffmpeg melt
  libmlt-dev libmlt++-dev  # the MLT filter (mlt/), built against MLT's own headers
  slurm-wlm slurmctld slurmd slurm-client munge  # the one-node cluster of tests/cluster
  dpkg-dev binutils lintian man-db groff-base bash-completion unzip  # make package, tests/install
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
