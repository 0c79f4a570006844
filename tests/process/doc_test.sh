#!/usr/bin/env bash
# The API reference builds from the header comments with no doxygen warning,
# and leaves the internal headers out. Arguments: the tool (unused), the source dir.
set -u
source_dir=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$source_dir/tools/make_doc.sh" "$out" || exit $?
for page in classPDU__Service.html classStandardStorage.html classDICOMObject.html; do
  [ -f "$out/html/$page" ] || { echo "FAIL: $page missing from the reference" >&2; exit 1; }
done
if grep -rl 'ParseSupport\.h\|FileInput\.h\|SocketAddress\.h' "$out/html" >/dev/null; then
  echo "FAIL: an internal header is in the reference" >&2
  exit 1
fi
echo ok
