#!/usr/bin/env bash
# A whole loopback run of the tool: its own store-and-echo server on a free
# port, the verification client against it, a sample file sent with -t and
# viewed with -v, then the server stopped. Each step is titled.
set -u
tool=$(cd "$(dirname "${1:-build/dicom}")" && pwd)/$(basename "${1:-build/dicom}")
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here" || exit 1  # the tool reads dd.txt from here

workdir=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
step() { printf '\n== %s\n' "$*"; }

step "1. Start the store-and-echo server: dicom -sc $port   (its console goes to a log)"
"$tool" -sc "$port" >"$workdir/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do  # wait until it listens (at most 5 s); the probe is one failed handshake it shrugs off
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.1
done
echo "server PID $server listening on 127.0.0.1:$port"

step "2. Verification client: dicom -l:DEMOSCU -r:DEMO 127.0.0.1 $port"
timeout 20 "$tool" -l:DEMOSCU -r:DEMO 127.0.0.1 "$port"
echo "== exit status $? (1: a response came back)"

step "3. Make a small sample file with pydicom: tools/make_sample.py"
/usr/bin/python3 tools/make_sample.py "$workdir/sample.dcm" 4096
ls -l "$workdir/sample.dcm" | awk '{print $5 " bytes"}'

step "4. Send it by C-STORE: dicom -t sample.dcm 127.0.0.1 $port   (silent on success)"
timeout 20 "$tool" -t "$workdir/sample.dcm" 127.0.0.1 "$port"
echo "== exit status $? (always 1 for the send entry)"

step "5. View it: dicom -v sample.dcm"
timeout 20 "$tool" -v "$workdir/sample.dcm"
echo "== exit status $?"

step "6. Stop the server (PID $server)"
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
server=
echo "stopped"
