#!/usr/bin/env bash
# Builds the library's API reference with doxygen into OUTPUT (html/index.html);
# fails when doxygen warns about anything. Exit status 77: no doxygen here.
set -u
out=${1:?usage: make_doc.sh OUTPUT}
root=$(cd "$(dirname "$0")/.." && pwd)
command -v doxygen >/dev/null || { echo "doxygen is not installed (Debian package doxygen)" >&2; exit 77; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/warnings.log"
(cd "$root" && DICOM_DOC_OUTPUT="$out" doxygen docs/Doxyfile) || exit 1
if [ -s "$out/warnings.log" ]; then
  cat "$out/warnings.log" >&2
  echo "doxygen: $(wc -l < "$out/warnings.log") warning line(s)" >&2
  exit 1
fi
echo "API reference: $out/html/index.html"
