#!/usr/bin/env bash
# Adds the copyright file of every shared library that auditwheel bundled into the repaired wheel
# to its dist-info licenses/vantu.libs/, named after the bundled file, and packs the wheel again
# (RECORD rewritten) into the output folder. The libraries are read from the wheel itself and their
# Debian packages from dpkg, so the licences follow whatever the repair bundled.
#   scripts/add_bundled_licences.sh <unrepaired wheel> <repaired wheel> <output folder>
set -euo pipefail
unrepaired=$1 repaired=$2 output=$3
python=$(dirname "$0")/../.venv/bin/python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$unrepaired" 'vantu*.so' -d "$work/unrepaired"
"$python" -m wheel unpack -d "$work/tree" "$repaired" >/dev/null
tree=$(echo "$work"/tree/vantu-*)
licences=$(echo "$tree"/vantu-*.dist-info)/licenses/vantu.libs
mkdir -p "$licences"

# Where the loader finds each library the module needs, directly or through another library, by
# its soname and by the name of the file that link leads to (the repair copies either).
declare -A found
while read -r soname arrow path _; do
  [ "$arrow" = "=>" ] && [ -f "$path" ] || continue
  found[$soname]=$path
  found[$(basename "$(readlink -f "$path")")]=$path
done < <(ldd "$work"/unrepaired/vantu*.so)

# dpkg records a file under the path its package installed, /usr/lib or /lib alike.
package_of() {
  local real candidate owner
  real=$(readlink -f "$1")
  for candidate in "$real" "${real#/usr}" "/usr$real"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -n 1) || continue
    echo "${owner%%:*}"
    return
  done
}

for library in "$tree"/vantu.libs/*; do
  bundled=$(basename "$library")
  original=$(sed -E 's/-[0-9a-f]{8}\././' <<<"$bundled")  # the repair inserts "-<hash>" before ".so"
  path=${found[$original]:-}
  [ -n "$path" ] || { echo "no library $original (bundled as $bundled) among the module's dependencies" >&2; exit 1; }
  package=$(package_of "$path")
  copyright=/usr/share/doc/$package/copyright
  [ -n "$package" ] && [ -f "$copyright" ] ||
    { echo "no Debian copyright file for $path (bundled as $bundled)" >&2; exit 1; }
  cp "$copyright" "$licences/$bundled.copyright"
done

mkdir -p "$output"
"$python" -m wheel pack -d "$output" "$tree" >/dev/null
