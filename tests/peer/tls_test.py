#!/usr/bin/python3
"""Every mode over TLS against DCMTK's +tls tools (dcmqrscp, which has no
TLS, behind a TLS terminator of Python's ssl module): each mode runs once
plain and once over TLS with mutual authentication, and what it prints, its
exit status, the peer's exit status and the files stored are the same. The
gateway bridges a TLS side and a plain side both ways."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, wait_listening  # noqa: E402
from tls_support import Terminator, dcmtk_tls, make_certs, normalised, plain_env, tls_env  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
make_archive = os.path.join(source_dir, "tools", "make_archive.py")
make_sample = os.path.join(source_dir, "tools", "make_sample.py")
children = Children()  # each process stopped by its own PID
stop = children.stop


def start(args, env, log, cwd):
    """Starts args with its output in the file log (a path)."""
    return children.start(args, cwd, log, env)


def run(args, env, cwd=None):
    done = subprocess.run(args, cwd=cwd or source_dir, env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def files_of(directory):
    """name -> bytes of every file stored there."""
    found = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            found[name] = f.read()
    return found


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


with tempfile.TemporaryDirectory() as work:
    try:
        certs = make_certs(source_dir, os.path.join(work, "certs"))
        client_tls, server_tls = tls_env(certs, "client"), tls_env(certs, "server")
        plain = plain_env()
        sample = os.path.join(work, "sample.dcm")
        subprocess.run([make_sample, sample, "70000"], check=True, timeout=60, capture_output=True)

        # The archive: plain dcmqrscp, and the same behind TLS.
        archive, received = fresh(os.path.join(work, "archive")), fresh(os.path.join(work, "moved"))
        qr_port, dest_port = free_port(), free_port()
        config = dcmqrscp_config(work, qr_port, archive, [("destination", "MOVEDEST", dest_port)])
        qr = start(["dcmqrscp", "-c", config, str(qr_port)], plain, os.path.join(work, "qr.log"), work)
        dest = start(["storescp", "-aet", "MOVEDEST", "-od", received, str(dest_port)], plain,
                     os.path.join(work, "dest.log"), work)
        wait_listening(qr_port, qr)
        wait_listening(dest_port, dest)
        subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(qr_port), "ARCHIVE"],
                       check=True, timeout=60, capture_output=True)
        terminator = Terminator(certs, qr_port)

        # Clients and the sender: the tool against a DCMTK peer, plain or +tls.
        def client_case(name, words, with_store):
            results = []
            for secure in (False, True):
                port = free_port()
                stored = fresh(os.path.join(work, f"{name}-{secure}"))
                peer = start(["storescp", "--ignore" if not with_store else "-od", *([] if not with_store else [stored]),
                              *(dcmtk_tls(certs, "server") if secure else []), str(port)], plain,
                             os.path.join(work, f"{name}-{secure}.log"), work)
                wait_listening(port, peer)
                status, out, err = run([tool] + [w.replace("PORT", str(port)) for w in words],
                                       client_tls if secure else plain)
                time.sleep(0.2)
                stop(peer)
                results.append((status, normalised(out, [port]), normalised(err, [port]), files_of(stored)))
            check(results[0] == results[1], f"{name}: the same over TLS as plain", results)
            return results[0]

        first = client_case("-e", ["-e", "127.0.0.1", "PORT"], False)
        check(first[0] == 1 and "A-ASSOCIATE-AC Packet Dump" in first[1], "-e: the echo answered", first[:3])
        first = client_case("-t", ["-t", sample, "127.0.0.1", "PORT"], True)
        check(first[0] == 1 and len(first[3]) == 1, "-t: the file stored", first[:3])
        folder = os.path.join(work, "folder")
        subprocess.run([make_sample, folder, "20000", "3"], check=True, timeout=60, capture_output=True)
        first = client_case("-t folder", ["-t", folder, "127.0.0.1", "PORT"], True)
        check(first[0] == 1 and len(first[3]) == 3, "-t folder: the files stored in one association", first[:3])

        # Query and retrieve against dcmqrscp, plain and behind TLS.
        for name, words in [("-f", ["-f", "-r:ARCHIVE", "127.0.0.1", "PORT"]),
                            ("-m", ["-m", "-l:MOVEDEST", "-r:ARCHIVE", "127.0.0.1", "PORT", "STUDY", "12345"])]:
            results = []
            for port, env in ((qr_port, plain), (terminator.port, client_tls)):
                fresh(received)
                status, out, err = run([tool] + [w.replace("PORT", str(port)) for w in words], env)
                results.append((status, normalised(out, [port]), normalised(err, [port]), sorted(os.listdir(received))))
            check(results[0] == results[1], f"{name}: the same over TLS as plain", results)
            check(results[0][0] == 1 and (name == "-f" or len(results[0][3]) == 3), f"{name}: ran to its end",
                  results[0])

        # The servers: DCMTK's clients into the tool, plain or +tls.
        for name, options, clients in [
                ("-se once", ["-1", "-se"], [["echoscu"]]),
                ("-se", ["-se"], [["echoscu"], ["echoscu"]]),
                ("-ss once", ["-1", "-ss"], [["storescu", sample]]),
                ("-ss", ["-ss"], [["storescu", sample], ["storescu", sample]]),
                ("-sc once", ["-1", "-sc"], [["storescu", sample]]),
                ("-sc", ["-sc"], [["echoscu"], ["storescu", sample], ["echoscu"]])]:
            results = []
            for secure in (False, True):
                port = free_port()
                log = os.path.join(work, f"server-{secure}.log")
                server = start([tool, *options, str(port)], server_tls if secure else plain, log, source_dir)
                wait_listening(port, server)
                statuses = []
                for client in clients:
                    args = [client[0], *(dcmtk_tls(certs, "client") if secure else []), "127.0.0.1", str(port),
                            *client[1:]]
                    statuses.append(run(args, plain)[0])
                    time.sleep(0.3)
                once = options[0] == "-1"
                if once:
                    try:
                        server.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        pass
                ended = server.poll()
                stop(server)
                with open(log, errors="replace") as f:
                    results.append((statuses, ended if once else None, normalised(f.read(), [port])))
            check(results[0] == results[1], f"{name}: the same over TLS as plain", results)

        # The gateway: storescu +tls into -fe's TLS local side, forwarded to plain storescp; and
        # plain storescu into -fe, forwarded over TLS to storescp +tls; the files as through the plain gateway.
        direct = None
        for side, into_tls, out_tls in (("off", False, False), ("local", True, False), ("remote", False, True),
                                        ("on", True, True)):
            stored = fresh(os.path.join(work, f"gateway-{side}"))
            remote_port, gateway_port = free_port(), free_port()
            remote = start(["storescp", "-od", stored, *(dcmtk_tls(certs, "server") if out_tls else []),
                            str(remote_port)], plain, os.path.join(work, f"remote-{side}.log"), work)
            gateway = start([tool, "-fe", str(gateway_port), "127.0.0.1", str(remote_port)],
                            tls_env(certs, "server", side), os.path.join(work, f"gateway-{side}.log"), source_dir)
            wait_listening(remote_port, remote)
            wait_listening(gateway_port, gateway)
            status = run(["storescu", *(dcmtk_tls(certs, "client") if into_tls else []), "127.0.0.1",
                          str(gateway_port), sample], plain)
            time.sleep(0.3)
            stop(gateway)
            stop(remote)
            check(status[0] == 0, f"gateway {side}: storescu succeeded", status)
            direct = direct or files_of(stored)
            check(files_of(stored) == direct and len(direct) == 1,
                  f"gateway {side}: the file arrived as through the plain gateway", sorted(files_of(stored)))
        # TLS over IPv6: the host check takes ::1 from the certificate's subjectAltName
        try:
            socket.create_server(("::1", 0), family=socket.AF_INET6).close()
            has_ipv6 = True
        except OSError:
            has_ipv6 = False
        if has_ipv6:
            port = free_port()
            server = start([tool, "-sc", str(port)], server_tls, os.path.join(work, "v6.log"), source_dir)
            wait_listening(port, server)
            results = [tuple(normalised(part) if isinstance(part, str) else part
                             for part in run([tool, "-e", host, str(port)], client_tls)) for host in ("127.0.0.1", "::1")]
            stop(server)
            check(results[0][0] == 1 and results[0] == results[1], "-e over TLS to ::1 as to 127.0.0.1", results)
        terminator.close()
    finally:
        children.stop_all()

sys.exit(finish())
