#!/usr/bin/python3
"""A C-MOVE through the -fb gateway and its return relay, plain and with
DICOM_TLS=local, remote and on, outputs, statuses and files compared.

The return relay listens on the fixed port 1233 and forwards to port 1234 of
the host the move destination names, so the test runs inside its own network
namespace (`unshare --net -r`; skips with 77 where that is not allowed).
dcmqrscp (plain, forking) lists the gateway's move title GATEWAY at
127.0.0.1:1233; the mover is `dicom -m -l:127.0.0.1`, so the relay carries the
sub-operations to 127.0.0.1:1234, where `dicom -sc` keeps them in
DICOM_STORE_DIR.
- local: the mover and the -sc destination speak TLS, dcmqrscp plain.
- remote: the mover and -sc plain; dcmqrscp behind a TLS terminator, and its
  sub-operations reach the relay's TLS side through a terminator turned
  outward (plain in, TLS with the client certificate out).
- on: both."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, data_set_dump, dcmqrscp_config, finish, free_port, wait_listening  # noqa: E402
from tls_support import Terminator, make_certs, normalised, plain_env, tls_env  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
make_archive = os.path.join(source_dir, "tools", "make_archive.py")
RELAY_PORT, DESTINATION_PORT = 1233, 1234


def uid_of(made_name):
    """The SOP instance UID's last digits as make_archive names its files (img_<study>_<series>_<n>.dcm)."""
    return made_name.replace("img_", "").replace(".dcm", "").replace("_", ".")


def move_through_gateway(work, children, certs, side, qr_port):
    """One move; (status, mover's stdout, stderr, gateway log, destination log, received name -> bytes)."""
    plain = plain_env()
    local_tls = side in ("local", "on")
    remote_tls = side in ("remote", "on")
    received = os.path.join(work, f"received-{side}")
    os.mkdir(received)
    terminators = []
    remote_port = qr_port
    if remote_tls:
        inward = Terminator(certs, qr_port)
        terminators.append(inward)
        remote_port = inward.port
    gateway_port = free_port()
    gateway_env = tls_env(certs, "server", side) if side != "off" else plain
    destination = children.start([tool, "-sc", str(DESTINATION_PORT)], source_dir, f"{work}/sc-{side}.log",
                                 dict(tls_env(certs, "server") if local_tls else plain, DICOM_STORE_DIR=received))
    gateway = children.start([tool, "-fb", str(gateway_port), "127.0.0.1", str(remote_port)], source_dir,
                             f"{work}/gateway-{side}.log", gateway_env)
    wait_listening(DESTINATION_PORT, destination)
    wait_listening(gateway_port, gateway)
    done = subprocess.run([tool, "-m", "-l:127.0.0.1", "-r:ARCHIVE", "127.0.0.1", str(gateway_port), "STUDY",
                           "12345"], cwd=source_dir, capture_output=True, text=True, timeout=60,
                          env=tls_env(certs, "client") if local_tls else plain)
    time.sleep(0.5)
    children.stop(gateway)
    children.stop(destination)
    for terminator in terminators:
        terminator.close()
    logs = []
    for name in (f"gateway-{side}.log", f"sc-{side}.log"):
        with open(os.path.join(work, name), errors="replace") as f:
            logs.append(normalised(f.read(), [gateway_port, remote_port]))
    files = {}
    for name in sorted(os.listdir(received)):
        with open(os.path.join(received, name), "rb") as f:
            files[name] = f.read()
    return (done.returncode, done.stdout, normalised(done.stderr, [gateway_port]), *logs, files), received


def inside():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as work, Children() as children:
        certs = make_certs(source_dir, os.path.join(work, "certs"))
        archive = os.path.join(work, "archive")
        os.mkdir(archive)
        qr_port = free_port()
        # The sub-operations go to the gateway's relay port; with a remote TLS side, through a
        # terminator that turns dcmqrscp's plain connections into TLS ones.
        outward = Terminator(certs, RELAY_PORT, outward=True)
        configs = {}
        for side, port in (("plain", RELAY_PORT), ("outward", outward.port)):
            directory = os.path.join(work, side)
            os.mkdir(directory)
            configs[side] = dcmqrscp_config(directory, qr_port, archive, [("gateway", "GATEWAY", port)])
        qr = children.start(["dcmqrscp", "-c", configs["plain"], str(qr_port)], work, "qr.log", plain_env())
        wait_listening(qr_port, qr)
        made = subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(qr_port),
                               "ARCHIVE"], check=True, timeout=60, capture_output=True, text=True).stdout.split("\n")
        made = {os.path.basename(line.split()[0]): line.split()[0] for line in made if line.split()[1:2] == ["12345"]}

        results = {}
        for side in ("off", "local", "remote", "on"):
            if side == "remote":
                # dcmqrscp reads its host table when it starts: a second one, sub-operations to the terminator.
                children.stop(qr)
                qr = children.start(["dcmqrscp", "-c", configs["outward"], str(qr_port)], work, "qr-remote.log",
                                    plain_env())
                wait_listening(qr_port, qr)
            results[side], received = move_through_gateway(work, children, certs, side, qr_port)
            status, out, err, gateway_log, sc_log, files = results[side]
            check(status == 1 and err.endswith("dicom: C-MOVE complete: 3 completed, 0 failed, 0 warning\n"),
                  f"{side}: the move completed", results[side][:3])
            check("Start return connection  to 127.0.0.1" in gateway_log and "dicom:" not in gateway_log,
                  f"{side}: the gateway started its return relay, no cause line", gateway_log)
            check(len(files) == len(made) and all(
                any(name.endswith("." + uid_of(m) + ".dcm") and data_set_dump(os.path.join(received, name)) ==
                    data_set_dump(path, as_sent=True) for name in files) for m, path in made.items()),
                  f"{side}: the archive's instances arrived as they are in the archive", sorted(files))
        for side in ("local", "remote", "on"):
            check(results[side] == results["off"], f"{side}: outputs, statuses and files as plain",
                  (results["off"][:5], results[side][:5]))
        outward.close()
    return finish()


if len(sys.argv) > 3 and sys.argv[3] == "--inside":
    sys.exit(inside())

probe = subprocess.run(["unshare", "--net", "-r", "true"], capture_output=True, text=True)
if probe.returncode != 0:
    print(f"skipped: unshare --net -r is not allowed here: {probe.stderr.strip()}")
    sys.exit(77)
run = subprocess.run(["unshare", "--net", "-r", "/usr/bin/python3", os.path.abspath(__file__), tool, source_dir,
                      "--inside"], timeout=170)
sys.exit(run.returncode)
