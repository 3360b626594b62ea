#!/usr/bin/env bash
# Installs the Debian packages a job needs, when any is missing. Runs as root
# (or through sudo) on a fresh Debian machine.
#   install-deps.sh demo   the module and quorvel, enough for `make demo`
#   install-deps.sh        everything the build, the tools and the tests need
set -euo pipefail

# The module needs a C++ compiler and nothing else; quorvel reads and writes
# footage through FFmpeg and OpenImageIO, looks through toml++, and captions
# its sheets with DejaVu Sans.
demo=(
  cmake ninja-build g++ make pkg-config python3 ccache
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libopenimageio-dev
  libtomlplusplus-dev fonts-dejavu-core
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-pefile
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  zlib1g-dev  # PNG files made byte by byte in the tests
  frei0r-plugins-dev frei0r-plugins ffmpeg melt
  libmlt-dev libmlt++-dev  # the MLT filter (mlt/), built against MLT's own headers
  # The GStreamer element (gst/) and tests/gst: gst-launch-1.0, PNG, Matroska
  # and MP4 (good), x264enc (ugly), the FFV1 decoder (libav).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
  slurm-wlm slurmctld slurmd slurm-client munge  # the one-node cluster of tests/cluster
  dpkg-dev binutils lintian man-db groff-base bash-completion unzip  # make package, tests/install
)

case "${1:-all}" in
demo) packages=("${demo[@]}") ;;
all) packages=("${demo[@]}" "${tests[@]}") ;;
*) echo "usage: install-deps.sh [demo|all]" >&2; exit 2 ;;
esac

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
