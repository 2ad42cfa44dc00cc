#!/usr/bin/env bash
# Installs what building and testing vantu needs: Debian packages, a virtual environment
# with the Python tools and test oracles. Quick when everything is already there.
#   scripts/setup.sh         building and testing
#   scripts/setup.sh demo    building the module and running demo/ only (no test tools)
#   scripts/setup.sh fuzz    also the clang toolchain and libFuzzer runtime of `make fuzz`
#   scripts/setup.sh bench   also the peers that `make bench` compares against
#   scripts/setup.sh wheel   also the tools that `make wheel` repairs and checks the wheel with
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-test}
case "$purpose" in
  test | demo | fuzz | bench | wheel) ;;
  *) echo "usage: scripts/setup.sh [demo|fuzz|bench|wheel]" >&2; exit 2 ;;
esac

apt_packages=(
  build-essential cmake ninja-build ccache pkg-config python3-dev python3-venv
  libtbb-dev libgtest-dev libgmock-dev libzstd-dev liblz4-dev zlib1g-dev libssl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev libpng-dev libjpeg-dev libtiff-dev
  libeigen3-dev libfreetype-dev fonts-inter fitsverify libicu-dev libboost-math-dev
  # Video writing runs ffmpeg (libx264, libx265); its tests read the files back with ffprobe.
  ffmpeg
  # The measured-star detector's tests compare against source-extractor's catalogs.
  source-extractor
)
case "$purpose" in
  fuzz) apt_packages+=(clang-19 libclang-rt-19-dev) ;;
  # astrometry.net's solver with the Tycho-2 index files it solves against.
  bench) apt_packages+=(siril astrometry.net astrometry-data-tycho2-10-19-littleendian) ;;
esac
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  echo "setup: creating the virtual environment .venv"
  python3 -m venv .venv
fi
# Installs a requirements file again whenever it is newer than the stamp of its last install.
install_requirements() {
  local requirements=$1
  local stamp=.venv/.${requirements%.txt}-installed
  if [ ! -f "$stamp" ] || [ "$requirements" -nt "$stamp" ]; then
    echo "setup: installing $requirements into .venv: $(grep -v '^#' "$requirements" | tr '\n' ' ')"
    .venv/bin/python -m pip install -q --upgrade pip
    # The contrib wheel (for cv2.ximgproc) replaces the plain one: both install cv2.
    .venv/bin/python -m pip uninstall -y -q opencv-python-headless 2>/dev/null || true
    .venv/bin/python -m pip install -q -r "$requirements"
    touch "$stamp"
  fi
}
if [ "$purpose" = demo ]; then
  install_requirements requirements-demo.txt
else
  install_requirements requirements-dev.txt
fi
if [ "$purpose" = bench ]; then
  install_requirements requirements-bench.txt
fi
if [ "$purpose" = wheel ]; then
  install_requirements requirements-wheel.txt
fi
