#!/usr/bin/env bash
# Installs a build tree under a prefix and records, in the prefix, what the
# install puts there: its files and the directories it creates. That record is
# all tools/uninstall.sh reads, so packaging or rebuilding in between changes
# nothing it removes.
#   usage: tools/install.sh BUILD_DIR PREFIX
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR PREFIX" >&2; exit 2; }
build=$1
# Checked as given: the command substitution below would drop a trailing line break.
case $2 in *[[:cntrl:]]*) echo "dicom: a prefix with a line break or other control character is refused" >&2; exit 1 ;; esac
prefix=$(realpath -ms -- "$2")
manifest=$prefix/share/dicom/install_manifest.txt

# A DESTDIR install stages a tree for someone else's package: nothing to record.
if [ -n "${DESTDIR:-}" ]; then
  exec cmake --install "$build" --prefix "$prefix"
fi

stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT

# A staged install first tells which files the install writes and which of
# its directories do not exist yet.
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
entries=$(mktemp -p "$stage")
(cd "$stage$prefix" && find . -mindepth 1 -printf '%y %P\n') | while IFS= read -r line; do
  kind=${line%% *} path=$prefix/${line#* }
  if [ "$kind" = d ]; then
    [ -e "$path" ] || [ -L "$path" ] || echo "d $path"
  else
    echo "f $path"
  fi
done >"$entries"
# The prefix and those of its parents that the install creates.
dir=$prefix
while [ "$dir" != / ] && ! [ -e "$dir" ] && ! [ -L "$dir" ]; do
  echo "d $dir" >>"$entries"
  dir=$(dirname -- "$dir")
done

# An earlier install into the same prefix stays recorded: its directories
# exist now, but were made by it.
if [ -f "$manifest" ] && [ "$(sed -n 2p -- "$manifest")" = "prefix $prefix" ]; then
  grep -E '^[fd] ' -- "$manifest" >>"$entries" || true
fi

# Written before the install proper, so even a failed install can be undone.
mkdir -p -- "$(dirname -- "$manifest")"
{
  echo "# What make install put under this prefix; make uninstall PREFIX=... removes it."
  echo "prefix $prefix"
  LC_ALL=C sort -u -- "$entries"
} >"$manifest.new"
mv -f -- "$manifest.new" "$manifest"

cmake --install "$build" --prefix "$prefix"
echo "-- Recorded: $manifest"
