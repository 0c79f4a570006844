# Sourced by the shell benchmarks: a free port on 127.0.0.1, a bounded wait
# until something listens on one, and a result row.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {  # at most 5 s
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
row() { printf '%-60s %14s  %s\n' "$1" "$2" "$3"; }
