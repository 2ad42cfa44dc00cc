#!/usr/bin/env bash
# Checks that the wheel `make wheel` left in dist/ carries a licence file for every library it
# bundles, installs it into a fresh virtual environment that has only NumPy, imports it there with
# no LD_LIBRARY_PATH, then runs the Python suite against it: the tests that need the test-only
# module are skipped (tests/python/conftest.py).
set -euo pipefail
cd "$(dirname "$0")/.."

wheels=(dist/vantu-*-cp311-abi3-manylinux_*_x86_64.whl)
if ((${#wheels[@]} != 1)) || [ ! -f "${wheels[0]}" ]; then
  echo "expected one vantu wheel in dist/, found: ${wheels[*]}" >&2
  exit 1
fi

# Every bundled library travels with its copyright file.
listing=$(unzip -Z1 "${wheels[0]}")
unlicensed=$(comm -23 <(grep '^vantu\.libs/' <<<"$listing" | sed 's|^vantu\.libs/||' | sort) \
  <(grep -E '^vantu-[^/]+\.dist-info/licenses/vantu\.libs/' <<<"$listing" | sed -E 's|.*/||; s|\.copyright$||' | sort))
if [ -n "$unlicensed" ]; then
  echo "bundled libraries without a licence file in the wheel: $unlicensed" >&2
  exit 1
fi
echo "$(grep -c '^vantu\.libs/' <<<"$listing") bundled libraries, each with its licence file"

venv=$PWD/build-wheel/venv
python=$venv/bin/python
rm -rf "$venv"
python3 -m venv "$venv"
"$python" -m pip install -q numpy
"$python" -m pip install -q "${wheels[0]}"

site_packages=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
# From outside the tree, so that nothing but the installed wheel can answer `import vantu`.
imported=$(cd / && env -u PYTHONPATH LD_LIBRARY_PATH= "$python" -c 'import vantu; print(vantu.__file__)')
case "$imported" in
  "$site_packages"/*) echo "vantu imported from $imported" ;;
  *) echo "vantu was imported from $imported, not from $site_packages" >&2; exit 1 ;;
esac

"$python" -m pip install -q -r requirements-dev.txt
env -u PYTHONPATH LD_LIBRARY_PATH= "$python" -m pytest -q -p no:cacheprovider tests/python
