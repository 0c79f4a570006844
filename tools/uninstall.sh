#!/usr/bin/env bash
# Removes what tools/install.sh put under a prefix, as recorded in the prefix's
# manifest: the files, then the directories the install created, each only
# once empty. Nothing outside the prefix's own tree is touched; a second run
# finds no manifest and does nothing.
#   usage: tools/uninstall.sh PREFIX
set -eu
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
case $1 in *[[:cntrl:]]*) echo "dicom: a prefix with a line break or other control character is refused" >&2; exit 1 ;; esac
prefix=$(realpath -ms -- "$1")
manifest=$prefix/share/dicom/install_manifest.txt

if ! [ -f "$manifest" ]; then
  echo "-- Nothing to uninstall: no $manifest"
  exit 0
fi
if [ "$(sed -n 2p -- "$manifest")" != "prefix $prefix" ]; then
  echo "dicom: $manifest was written for another prefix; nothing removed" >&2
  exit 1
fi
prefix_real=$(realpath -e -- "$prefix")

# Every entry is checked before anything is removed: a plain path inside the
# prefix (or, for a directory the install made, the prefix or one above it).
files=() dirs=()
while IFS= read -r line; do
  case $line in '#'* | "prefix $prefix") continue ;; esac
  kind=${line%% *} path=${line#? }
  case $path/ in */./* | */../* | *//* | [!/]*) kind=bad ;; esac
  case $kind in
    f) case $path in "$prefix"/?*) files+=("$path") ;; *) kind=bad ;; esac ;;
    d) case $prefix/ in "$path"/*) dirs+=("$path") ;;
         *) case $path in "$prefix"/?*) dirs+=("$path") ;; *) kind=bad ;; esac ;;
       esac ;;
    *) kind=bad ;;
  esac
  if [ "$kind" = bad ]; then
    echo "dicom: $manifest: refused entry outside $prefix: $line; nothing removed" >&2
    exit 1
  fi
done <"$manifest"

# The real directory a path inside the prefix would be reached through: a
# symbolic link planted in the tree must not lead the removal elsewhere.
inside() {
  local relative parent
  relative=${1#"$prefix"}
  parent=$(dirname -- "$prefix_real$relative")
  [ "$(realpath -e -- "$(dirname -- "$1")" 2>/dev/null)" = "$parent" ]
}

for path in "${files[@]}"; do
  if ! [ -e "$path" ] && ! [ -L "$path" ]; then continue; fi
  if ! inside "$path"; then
    echo "dicom: left alone, reached through a symbolic link: $path" >&2
  elif [ -d "$path" ] && ! [ -L "$path" ]; then
    echo "dicom: left alone, now a directory: $path" >&2
  else
    rm -f -- "$path" && echo "-- Removing: $path"
  fi
done
rm -f -- "$manifest" && echo "-- Removing: $manifest"

# Deepest first (a directory sorts after its parent); one the user filled
# stays, and so does one reached through a symbolic link.
while IFS= read -r path; do
  [ -n "$path" ] && [ -d "$path" ] && ! [ -L "$path" ] || continue
  case $path in
    "$prefix"/?*) inside "$path" || continue ;;
    *) [ "$(realpath -e -- "$path")" = "$path" ] || continue ;;
  esac
  if rmdir -- "$path" 2>/dev/null; then echo "-- Removing: $path/"; fi
done < <(printf '%s\n' "${dirs[@]}" | LC_ALL=C sort -ru)
