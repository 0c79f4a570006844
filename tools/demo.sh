#!/usr/bin/env bash
# The tool's main job on loopback: a C-ECHO against a DCMTK storescp started
# here on a free port, then the usage line and a dictionary-backed dump.
set -u
tool=${1:-build/dicom}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here" || exit 1

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
workdir=$(mktemp -d)
storescp -aet DEMO --output-directory "$workdir" "$port" >/dev/null 2>&1 &
peer=$!
trap 'kill $peer 2>/dev/null; wait $peer 2>/dev/null; rm -rf "$workdir"' EXIT
for _ in $(seq 50); do  # wait until the peer listens (at most 5 s)
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

echo "== dicom -l:DEMOSCU -r:DEMO 127.0.0.1 $port   (C-ECHO against DCMTK storescp)"
timeout 20 "$tool" -l:DEMOSCU -r:DEMO 127.0.0.1 "$port"
echo "== exit status $?"
echo
echo "== dicom   (no words: the usage line)"
"$tool"
echo "== exit status $?"
