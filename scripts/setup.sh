#!/usr/bin/env bash
# Installs what building and testing vantu needs: Debian packages, a virtual environment
# with the Python tools and test oracles. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  build-essential cmake ninja-build ccache pkg-config python3-dev python3-venv
  libtbb-dev libgtest-dev libgmock-dev libzstd-dev liblz4-dev zlib1g-dev libssl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev libpng-dev libjpeg-dev libtiff-dev
  libeigen3-dev libfreetype-dev fonts-inter fitsverify libicu-dev
)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
stamp=.venv/.requirements-installed
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
  .venv/bin/python -m pip install -q --upgrade pip
  # The contrib wheel (for cv2.ximgproc) replaces the plain one: both install cv2.
  .venv/bin/python -m pip uninstall -y -q opencv-python-headless 2>/dev/null || true
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  touch "$stamp"
fi
