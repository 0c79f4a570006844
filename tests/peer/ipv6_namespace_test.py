#!/usr/bin/python3
"""Names and machines that only a private network namespace can show,
inside `unshare --net --mount -r` with its own /etc/hosts and /etc/gai.conf
(nothing leaves the machine): a name with only an IPv6 address is reached;
a name whose first address refuses is reached at its second (DCMTK
storescp, IPv4 alone, behind a name that gives ::1 first); when every
address refuses, the cause line names the last one tried; and with IPv6
disabled the servers still listen on IPv4 while ::1 fails with the system's
text. Skips (77) where user and network namespaces are not allowed."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict(os.environ, TCP_NODELAY="1")
HOSTS = "127.0.0.1 localhost\n::1 six.test\n::1 both.test\n127.0.0.1 both.test\n"
# ::1 before IPv4 whatever the machine's own preference is.
GAI = "precedence ::1/128 100\nprecedence ::/0 40\nprecedence ::ffff:0:0/96 10\n"


def same_but_pointers(text):
    return re.sub(r"^[0-9a-f]{8}   ", "ADDRESS   ", text, flags=re.M)


def inside():
    import socket
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as work, Children() as children:
        for name, text in [("hosts", HOSTS), ("gai.conf", GAI)]:
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
            subprocess.run(["mount", "--bind", os.path.join(work, name), "/etc/" + name], check=True)
        order = [a[4][0] for a in socket.getaddrinfo("both.test", 1, type=socket.SOCK_STREAM)]
        check(order == ["::1", "127.0.0.1"], "both.test gives ::1, then 127.0.0.1", order)
        sample = os.path.join(work, "sample.dcm")
        subprocess.run([os.path.join(source_dir, "tools", "make_sample.py"), sample, "3000"], check=True, timeout=60)

        # A name with only an IPv6 address, into the tool's dual-stack -sc.
        sc_port = free_port()
        sc = children.start([tool, "-sc", str(sc_port)], source_dir, os.path.join(work, "sc.log"))
        wait_listening(sc_port, sc)
        for words in [["HOST", sc_port], ["-t", sample, "HOST", sc_port]]:
            four, six = (run_tool(tool, source_dir, [host if w == "HOST" else str(w) for w in words])
                         for host in ("127.0.0.1", "six.test"))
            what = f"{words[0]} to six.test"
            check(six.returncode == four.returncode and six.stdout == four.stdout and
                  same_but_pointers(six.stderr) == same_but_pointers(four.stderr) and "dicom:" not in six.stderr,
                  f"{what}: as over 127.0.0.1", (four.stderr, six.stderr))

        # First address refuses (storescp takes IPv4 only), the second accepts.
        store_port = free_port()
        store = children.start(["storescp", "-od", work, str(store_port)], work, "storescp.log")
        wait_listening(store_port, store)
        for words in [["HOST", store_port], ["-t", sample, "HOST", store_port]]:
            four, both = (run_tool(tool, source_dir, [host if w == "HOST" else str(w) for w in words])
                          for host in ("127.0.0.1", "both.test"))
            what = f"{words[0]} to both.test"
            check(both.returncode == four.returncode and both.stdout == four.stdout and
                  same_but_pointers(both.stderr) == same_but_pointers(four.stderr) and "dicom:" not in both.stderr,
                  f"{what}: reached at the second address", (four.stderr, both.stderr))

        # Every address refuses: the line names the host and the last address tried.
        closed = free_port()
        for host, line in [("both.test", f"both.test port {closed} (127.0.0.1)"),
                           ("six.test", f"six.test port {closed} (::1)"),
                           ("localhost", f"localhost port {closed}")]:  # one IPv4 address: as before
            run = run_tool(tool, source_dir, [host, str(closed)])
            check(run.returncode == 0 and run.stderr.endswith(f"\ndicom: cannot connect to {line}: Connection refused\n"),
                  f"refused {host}: the cause line", run.stderr)

        # A machine without IPv6: the servers still listen, on IPv4.
        children.stop(sc)
        with open("/proc/sys/net/ipv6/conf/all/disable_ipv6", "w") as f:
            f.write("1")
        for options in (["-sc"], ["-fe", str(free_port()), "127.0.0.1", str(store_port)]):
            port = free_port() if options == ["-sc"] else int(options[1])
            args = options + [str(port)] if options == ["-sc"] else options
            proc = children.start([tool] + args, source_dir, os.path.join(work, "noipv6.log"))
            wait_listening(port, proc)
            run = subprocess.run(["echoscu", "127.0.0.1", str(port)], capture_output=True, text=True, timeout=60,
                                 env=ENV)
            check(run.returncode == 0, f"{options[0]} without IPv6: echoscu answered over IPv4", run.stderr)
            run = run_tool(tool, source_dir, ["::1", str(port)])
            check(run.returncode == 0 and re.search(rf"\ndicom: cannot connect to ::1 port {port}: \S", run.stderr),
                  f"{options[0]} without IPv6: ::1 fails with the system's text", run.stderr)
            children.stop(proc)
    return finish()


if len(sys.argv) > 3 and sys.argv[3] == "--inside":
    sys.exit(inside())

probe = subprocess.run(["unshare", "--net", "--mount", "-r", "true"], capture_output=True, text=True)
if probe.returncode != 0:
    print(f"skipped: unshare --net --mount -r is not allowed here: {probe.stderr.strip()}")
    sys.exit(77)
run = subprocess.run(["unshare", "--net", "--mount", "-r", "/usr/bin/python3", os.path.abspath(__file__), tool,
                      source_dir, "--inside"], timeout=170)
sys.exit(run.returncode)
