#!/usr/bin/python3
"""Every mode over IPv6 (::1) prints what it prints over IPv4 (127.0.0.1):
echo, find, move and the sender into the tool's own servers and through the
gateway, whose remote is DCMTK dcmqrscp on IPv4 (DCMTK 3.6.7 takes no IPv6
address, so the tool is the IPv6 peer on both ends). DCMTK peers reach the
dual-stack servers and the gateway over IPv4 as before, the accept notice
keeps its IPv4 form for them and gives an IPv6 peer its 16 bytes, a gateway
whose remote is IPv6 relays a DCMTK findscu, and cause lines write IPv6
peers as their address text."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict(os.environ, TCP_NODELAY="1")
IPV6_NOTICE = "DICOM ERROR Connected by address: 00000000000000000000000000000001\n"
IPV4_NOTICE = "DICOM ERROR Connected by address: 0100007f\n"


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def dcmtk(args, seconds=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=seconds, env=ENV)


def same_but_pointers(text):
    """The object lines carry the element's heap address, which differs from run to run."""
    return re.sub(r"^[0-9a-f]{8}   ", "ADDRESS   ", text, flags=re.M)


def log_of(work, name):
    with open(os.path.join(work, name), errors="replace") as f:
        return f.read()


if not has_ipv6_loopback():
    print("skipped: this machine has no IPv6 loopback address")
    sys.exit(77)

with tempfile.TemporaryDirectory() as work, Children() as children:
    archive, received = os.path.join(work, "archive"), os.path.join(work, "received")
    os.mkdir(archive)
    os.mkdir(received)
    qr_port, destination_port = free_port(), free_port()
    config = dcmqrscp_config(work, qr_port, archive, [("destination", "MOVEDEST", destination_port)])
    destination = children.start(["storescp", "-aet", "MOVEDEST", "-od", received, str(destination_port)], work,
                                 "storescp.log")
    qr = children.start(["dcmqrscp", "-c", config, str(qr_port)], work, "dcmqrscp.log")
    wait_listening(destination_port, destination)
    wait_listening(qr_port, qr)
    subprocess.run([os.path.join(source_dir, "tools", "make_archive.py"), os.path.join(work, "files"), "--store",
                    "127.0.0.1", str(qr_port), "ARCHIVE"], check=True, timeout=60, capture_output=True, env=ENV)
    sample = os.path.join(work, "sample.dcm")
    subprocess.run([os.path.join(source_dir, "tools", "make_sample.py"), sample, "3000"], check=True, timeout=60)

    servers = {}
    for name, options in [("sc", ["-sc"]), ("se", ["-se"]), ("ss", ["-ss"])]:
        port = free_port()
        proc = children.start([tool] + options + [str(port)], source_dir, os.path.join(work, name + ".log"))
        wait_listening(port, proc)
        servers[name] = (port, proc)
    # The gateway takes both families; its remote is dcmqrscp on IPv4.
    gateway_port = free_port()
    gateway = children.start([tool, "-fe", str(gateway_port), "127.0.0.1", str(qr_port)], source_dir,
                             os.path.join(work, "gateway.log"))
    wait_listening(gateway_port, gateway)

    # The same run over each family; HOST is the only word that changes.
    rows = [
        ("echo into -sc", ["HOST", servers["sc"][0]]),
        ("echo into -se", ["HOST", servers["se"][0]]),
        ("-t into -ss", ["-t", sample, "HOST", servers["ss"][0]]),
        ("-t into -sc", ["-t", sample, "HOST", servers["sc"][0], "SENDER", "STORESCP"]),
        ("echo through the gateway", ["-r:ARCHIVE", "HOST", gateway_port]),
        ("find through the gateway", ["-f", "-r:ARCHIVE", "HOST", gateway_port, "STUDY", "12345"]),
        ("move through the gateway", ["-m", "-l:MOVEDEST", "-r:ARCHIVE", "HOST", gateway_port, "STUDY", "12345"]),
        ("-t through the gateway", ["-t", sample, "HOST", gateway_port, "SENDER", "ARCHIVE"]),
    ]
    for what, words in rows:
        runs = {}
        for host in ("127.0.0.1", "::1"):
            args = [host if w == "HOST" else str(w) for w in words]
            runs[host] = run_tool(tool, source_dir, args)
        four, six = runs["127.0.0.1"], runs["::1"]
        check(six.returncode == four.returncode, f"{what}: same exit status over ::1",
              (four.returncode, six.returncode))
        check(six.stdout == four.stdout, f"{what}: same standard output over ::1", four.stdout + "\n---\n" + six.stdout)
        check(same_but_pointers(six.stderr) == same_but_pointers(four.stderr), f"{what}: same standard error over ::1", four.stderr + "\n---\n" + six.stderr)
        check("dicom:" not in four.stderr or what.startswith("move"), f"{what}: no failure", four.stderr)
    check(len(os.listdir(received)) >= 3, "the moves reached the destination", os.listdir(received))

    # DCMTK peers on IPv4 into the dual-stack servers and gateway.
    run = dcmtk(["echoscu", "127.0.0.1", str(servers["sc"][0])])
    check(run.returncode == 0, "echoscu into -sc over IPv4", run.stderr)
    run = dcmtk(["storescu", "127.0.0.1", str(servers["ss"][0]), sample])
    check(run.returncode == 0, "storescu into -ss over IPv4", run.stderr)
    run = dcmtk(["findscu", "-v", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientID=12345",
                 "-k", "StudyDate", "127.0.0.1", str(gateway_port)])
    check(run.returncode == 0 and "20240102" in run.stdout + run.stderr, "findscu through the gateway over IPv4",
          run.stdout + run.stderr)

    # A gateway whose remote is IPv6 (the first gateway, over ::1) for an IPv4 DCMTK peer.
    outer_port = free_port()
    outer = children.start([tool, "-fe", str(outer_port), "::1", str(gateway_port)], source_dir,
                           os.path.join(work, "outer.log"))
    wait_listening(outer_port, outer)
    direct = dcmtk(["findscu", "-v", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientID=12345",
                    "-k", "StudyDate", "127.0.0.1", str(qr_port)])
    relayed = dcmtk(["findscu", "-v", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY", "-k",
                     "PatientID=12345", "-k", "StudyDate", "127.0.0.1", str(outer_port)])
    check(relayed.returncode == 0 and direct.returncode == 0, "findscu through IPv4 -> IPv6 -> IPv4 gateways",
          relayed.stderr)
    matches = [re.findall(r"^I: \(0008,0020\).*$", r.stderr, re.M) for r in (direct, relayed)]
    check(matches[0] and matches[0] == matches[1], "findscu: the same match through both gateways", matches)

    # A gateway whose IPv6 remote refuses names it by its address text.
    refused_port, closed = free_port(), free_port()
    refusing = children.start([tool, "-fe", str(refused_port), "::1", str(closed)], source_dir,
                              os.path.join(work, "refusing.log"))
    wait_listening(refused_port, refusing)
    run_tool(tool, source_dir, ["::1", str(refused_port)])
    children.stop(refusing)
    check(f": remote: cannot connect to ::1 port {closed}: Connection refused\n" in log_of(work, "refusing.log"),
          "gateway: the IPv6 remote's cause line", log_of(work, "refusing.log"))

    # A client over ::1 whose peer is gone; a server's line for an IPv6 peer.
    four, six = (run_tool(tool, source_dir, [host, str(closed)]) for host in ("127.0.0.1", "::1"))
    check(six.returncode == four.returncode == 0 and six.stdout == four.stdout and
          six.stderr == four.stderr.replace("127.0.0.1", "::1") and
          six.stderr.endswith(f"\ndicom: cannot connect to ::1 port {closed}: Connection refused\n"),
          "client: the IPv6 cause line", (four.stderr, six.stderr))
    with socket.create_connection(("::1", servers["sc"][0]), timeout=10) as s:
        s.sendall(b"\x09\x00\x00\x00\x00\x02\x00\x00")
        s.shutdown(socket.SHUT_WR)
        local_port = s.getsockname()[1]
        s.settimeout(10)
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass

    # The server tells the failed handshake after it closed the connection: wait for its line.
    sc_line = re.compile(rf"dicom: association from ::1 port {local_port}: ")
    deadline = time.monotonic() + 10
    while not sc_line.search(log_of(work, "sc.log")) and time.monotonic() < deadline:
        time.sleep(0.05)

    for name, (port, proc) in servers.items():
        check(proc.poll() is None, f"-{name}: still serving")
        children.stop(proc)
    sc_log = log_of(work, "sc.log")
    check(IPV6_NOTICE in sc_log and IPV4_NOTICE in sc_log, "-sc: the notice for each family", sc_log[-3000:])
    check(sc_log.count(IPV6_NOTICE) == 3, "-sc: one IPv6 notice per association over ::1", sc_log.count(IPV6_NOTICE))
    check(re.search(rf"dicom: association from ::1 port {local_port}: ", sc_log) is not None,
          "-sc: an IPv6 peer is named by its address text", sc_log[-3000:])
    gateway_log = log_of(work, "gateway.log")
    check(IPV6_NOTICE in gateway_log and IPV4_NOTICE in gateway_log, "gateway: the notice for each family",
          gateway_log[-3000:])

sys.exit(finish())
