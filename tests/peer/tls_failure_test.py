#!/usr/bin/python3
"""Every TLS failure named: one table of the client's failures (each with its
exit status and its one cause line, host and port named), one of the TLS
server's and the gateway's (each followed by a TLS client served at once),
hostile TLS peers among them (one sending a byte per send(): memory follows
the bytes as over TCP), and the settings refused before anything
listens or connects (exit status 1, one line naming the variable)."""
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402
from tls_support import dcmtk_tls, make_certs, plain_env, self_signed, signed_cert, tls_env  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
children = Children()  # each process stopped by its own PID
stop = children.stop


def start(args, env, log, cwd=None):
    """Starts args with its output in the file log (a path)."""
    return children.start(args, cwd or source_dir, log, env)


def run(args, env, seconds=60):
    done = subprocess.run(args, cwd=source_dir, env=env, capture_output=True, text=True, timeout=seconds)
    return done.returncode, done.stdout, done.stderr


def added_lines(text):
    # a server's line may follow the library's unterminated "InterogateAAssociateRQ failed"
    return re.findall(r"dicom: .*", text)


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Peak resident memory starts again from what is resident now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def scripted_plain_server(port, answer):
    """Accepts one connection, reads what came and answers in plain DICOM."""
    listener = socket.create_server(("127.0.0.1", port))

    def serve():
        raw, _ = listener.accept()
        raw.settimeout(10)
        try:
            raw.recv(65536)
            raw.sendall(answer)
            time.sleep(0.5)
        except OSError:
            pass
        raw.close()
        listener.close()

    threading.Thread(target=serve, daemon=True).start()


def scripted_tls_server(certs, port, answer):
    """Accepts one TLS connection, reads the request, sends answer and closes without close_notify."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certs["server.pem"], certs["server.key"])
    listener = socket.create_server(("127.0.0.1", port))

    def serve():
        raw, _ = listener.accept()
        raw.settimeout(10)
        try:
            secure = context.wrap_socket(raw, server_side=True)
            secure.recv(65536)
            secure.sendall(answer)
        except OSError:
            pass
        raw.close()  # the TLS object is dropped: no close_notify
        listener.close()

    threading.Thread(target=serve, daemon=True).start()


def client_hello():
    """The first flight of a TLS client, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    obj = context.wrap_bio(incoming, outgoing)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def raw_peer(port, script):
    """Connects and runs script(sock); the socket closes after."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        script(sock)


def send_and_wait(data, seconds):
    def script(sock):
        sock.sendall(data)
        sock.settimeout(seconds)
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass
    return script


def reset_after(data):
    def script(sock):
        sock.sendall(data)
        time.sleep(0.2)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    return script


def one_byte_relay(target):
    """A TCP relay whose client-to-server bytes go one per send(); returns its port."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        raw, _ = listener.accept()
        listener.close()
        upstream = socket.create_connection(("127.0.0.1", target), timeout=30)
        upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def back():
            try:
                while True:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    raw.sendall(data)
            except OSError:
                pass
            raw.close()

        threading.Thread(target=back, daemon=True).start()
        try:
            while True:
                data = raw.recv(65536)
                if not data:
                    break
                for i in range(len(data)):
                    upstream.send(data[i:i + 1])
        except OSError:
            pass
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


with tempfile.TemporaryDirectory() as work:
    try:
        certs = make_certs(source_dir, os.path.join(work, "certs"))
        client_env = tls_env(certs, "client")
        server_env = tls_env(certs, "server")
        extra = os.path.join(work, "extra")
        os.makedirs(extra)
        self_key, self_pem = self_signed(extra, "self")
        sample = os.path.join(work, "sample.dcm")
        subprocess.run([os.path.join(source_dir, "tools", "make_sample.py"), sample, "60000"], check=True,
                       timeout=60, capture_output=True)
        old_key, old_pem = signed_cert(certs, extra, "expired", "20200101000000Z", "20200201000000Z")
        new_key, new_pem = signed_cert(certs, extra, "future", "20990101000000Z", "21000101000000Z")
        peer = r"127\.0\.0\.1 port \d+"
        handshake = r"dicom: TLS handshake with " + peer + " failed: "

        # The client's failures: (case, peer command or None, host, env changes, line).
        storescp = ["storescp", "--ignore"]
        cases = [
            ("self-signed", storescp + ["+tls", self_key, self_pem, "+cf", certs["ca.pem"]], "127.0.0.1", {},
             handshake + "the server's certificate does not verify: self-signed certificate$"),
            ("unknown issuer", storescp + dcmtk_tls(certs, "server"), "127.0.0.1", {"DICOM_TLS_CA": None},
             handshake + "the server's certificate does not verify: (unable to get local issuer certificate|self-signed "
             "certificate in certificate chain)$"),
            ("expired", storescp + ["+tls", old_key, old_pem, "+cf", certs["ca.pem"]], "127.0.0.1", {},
             handshake + "the server's certificate does not verify: certificate has expired$"),
            ("not yet valid", storescp + ["+tls", new_key, new_pem, "+cf", certs["ca.pem"]], "127.0.0.1", {},
             handshake + "the server's certificate does not verify: certificate is not yet valid$"),
            ("host not named", storescp + dcmtk_tls(certs, "server"), "127.0.0.2", {},
             r"dicom: TLS handshake with 127\.0\.0\.2 port \d+ failed: the server's certificate does not name "
             r"the host 127\.0\.0\.2 \(IP address mismatch\)$"),
            ("host named, chain only", storescp + dcmtk_tls(certs, "server"), "127.0.0.2", {"DICOM_TLS_VERIFY": "ca"},
             None),
            ("TLS 1.1 server", ["openssl", "s_server", "-quiet", "-naccept", "2", "-tls1_1", "-cipher",
                                "DEFAULT@SECLEVEL=0", "-cert", certs["server.pem"], "-key", certs["server.key"],
                                "-accept", "PORT"], "127.0.0.1", {},
             handshake + r"no common protocol version \(this side takes TLS 1\.2 and 1\.3; .*\)$"),
            ("no common suite", ["openssl", "s_server", "-quiet", "-naccept", "2", "-tls1_2", "-cipher", "AES128-SHA",
                                 "-cert", certs["server.pem"], "-key", certs["server.key"], "-accept", "PORT"],
             "127.0.0.1", {}, handshake + r"no common cipher suite.*$"),
            ("plain DICOM peer", "A-ABORT", "127.0.0.1", {},
             handshake + r"the peer does not speak TLS on this port: it answered in plain DICOM \(PDU type 0x07\)$"),
            ("plain peer resets", ["storescp", "PORT"], "127.0.0.1", {},
             handshake + r"the (connection failed during the TLS handshake: Connection reset by peer|peer closed "
             r"the connection during the TLS handshake)$"),
            ("no client certificate", storescp + dcmtk_tls(certs, "server"), "127.0.0.1",
             {"DICOM_TLS_CERT": None, "DICOM_TLS_KEY": None},
             r"dicom: TLS failure with " + peer + r" \(waiting for A-ASSOCIATE-AC\): the server asks for a client "
             r"certificate and none was sent \(the peer's alert: certificate required\)$"),
            ("client certificate refused", storescp + dcmtk_tls(certs, "server"), "127.0.0.1",
             {"DICOM_TLS_CERT": self_pem, "DICOM_TLS_KEY": self_key},
             # TLS 1.3 ends the client's handshake before the server judges its certificate: the server's
             # alert comes after, and is the cause even when its close resets the client's next write
             r"dicom: TLS failure with " + peer + r" \(waiting for A-ASSOCIATE-AC\): the server refused this "
             r"side's certificate \(the peer's alert: .*\)$"),
            ("no close_notify mid-PDU", None, "127.0.0.1", {},
             r"dicom: connection closed by " + peer + r" \(waiting for A-ASSOCIATE-AC\): the peer closed the TLS "
             r"stream without close_notify$"),
        ]
        for name, command, host, changes, line in cases:
            port = free_port()
            proc = None
            if command == "A-ABORT":
                scripted_plain_server(port, b"\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00")
            elif command:
                proc = start([w.replace("PORT", str(port)) for w in command] + ([] if "PORT" in command else [str(port)]),
                             plain_env(), os.path.join(work, "peer.log"), work)
                wait_listening(port, proc)
            else:
                scripted_tls_server(certs, port, b"\x02\x00\x00\x00\x00\xbb\x00\x01")
            env = dict(client_env, **{k: v for k, v in changes.items() if v is not None})
            for k, v in changes.items():
                if v is None:
                    env.pop(k, None)
            status, out, err = run([tool, "-e", host, str(port)], env)
            lines = added_lines(err)
            if line is None:
                check(status == 1 and not lines, f"client {name}: the echo answered", (status, err))
            else:
                check(status == 0 and len(lines) == 1 and re.fullmatch(line, lines[0]) is not None,
                      f"client {name}: exit status 0 and the one cause line", (status, err))
            if proc:
                stop(proc)

        # The server's and the gateway's failures: each followed by a TLS client served at once.
        hello = client_hello()
        nocert = ["/usr/bin/python3", "-c", (
            "import socket,ssl,sys\n"
            "c=ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT);c.check_hostname=False;c.verify_mode=ssl.CERT_NONE\n"
            "s=c.wrap_socket(socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=10))\n"
            "s.sendall(b'\\x01');s.recv(10)\n")]
        from_peer = r"dicom: association from " + peer + ": "
        rows = [  # name, what the bad client does (a command, or a script on a raw socket), the server's line
            ("plain client", ["echoscu", "127.0.0.1"], from_peer + "TLS handshake failed: the client does not speak "
             "TLS: its first bytes are an A-ASSOCIATE-RQ in plain DICOM$"),
            ("no client certificate", nocert, from_peer + r"TLS handshake failed: the client sent no certificate "
             r"\(this server asks every client for one\)$"),
            ("client certificate refused", ["echoscu", "+tls", self_key, self_pem, "+cf", certs["ca.pem"],
                                            "127.0.0.1"],
             from_peer + "TLS handshake failed: the client's certificate does not verify: self-signed certificate$"),
            ("TLS 1.1 client", ["openssl", "s_client", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-connect"],
             from_peer + r"TLS handshake failed: no common protocol version \(this side takes TLS 1\.2 and 1\.3; .*\)$"),
            ("garbage", send_and_wait(b"\x16\x03\x01\xff\xff" + b"\xaa" * 64, 3),
             from_peer + "TLS handshake failed: .+$"),
            ("hello then silence", send_and_wait(hello, 5),
             from_peer + r"no answer within 2 s \(waiting for the TLS handshake\)$"),
            ("reset mid-record", reset_after(hello[:40]),
             from_peer + "TLS handshake failed: the connection failed during the TLS handshake: "
             "Connection reset by peer$"),
        ]
        good = ["echoscu"] + dcmtk_tls(certs, "client") + ["127.0.0.1"]
        for role in ("-sc", "-fe"):
            remote_port, port = free_port(), free_port()
            remote = start(["storescp", "--ignore", str(remote_port)], plain_env(), os.path.join(work, "remote.log"),
                           work)
            args = [tool, "-sc", str(port)] if role == "-sc" else [tool, "-fe", str(port), "127.0.0.1",
                                                                   str(remote_port)]
            log = os.path.join(work, f"server{role}.log")
            server = start(args, tls_env(certs, "server", "on" if role == "-sc" else "local", DICOM_TIMEOUT="2"), log)
            wait_listening(remote_port, remote)
            wait_listening(port, server)
            seen = 0
            for name, bad, line in rows:
                if callable(bad):
                    bad_status = None
                    try:
                        raw_peer(port, bad)
                    except OSError:
                        pass
                else:
                    target = [f"127.0.0.1:{port}"] if bad[0] == "openssl" else [str(port)]
                    bad_status = subprocess.run(bad + target, env=plain_env(), capture_output=True,
                                                stdin=subprocess.DEVNULL, timeout=30).returncode
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    with open(log, errors="replace") as f:
                        lines = added_lines(f.read())
                    if len(lines) > seen:
                        break
                    time.sleep(0.1)
                new = lines[seen:]
                seen = len(lines)
                check(len(new) == 1 and re.fullmatch(line, new[0]) is not None,
                      f"{role} {name}: the one cause line", new)
                check(bad_status is None or bad_status != 0, f"{role} {name}: the bad client failed", bad_status)
                status = run(good + [str(port)], plain_env())[0]
                check(status == 0, f"{role} {name}: the next TLS client served at once", status)
                with open(log, errors="replace") as f:
                    seen = len(added_lines(f.read()))
            # a client whose every byte comes in a send() of its own is served, and the receiver's memory
            # follows the bytes as over TCP: the peak rises no more than for the same store sent whole
            status = run(good + [str(one_byte_relay(port))], plain_env())[0]
            check(status == 0, f"{role}: a client sending one byte per send() is served", status)
            rises = []
            for target in (port, one_byte_relay(port)):
                reset_peak(server.pid)
                before = status_kb(server.pid, "VmRSS")
                status = run(["storescu"] + dcmtk_tls(certs, "client") + ["127.0.0.1", str(target), sample],
                             plain_env())[0]
                check(status == 0, f"{role}: storescu +tls stored through {target}", status)
                rises.append(status_kb(server.pid, "VmHWM") - before)
            check(rises[1] <= rises[0] + 8 * 1024, f"{role}: the dripped TLS store raised the peak by {rises[1]} kB, "
                  f"sent whole by {rises[0]} kB", rises)
            check(server.poll() is None, f"{role}: still serving", server.poll())
            stop(server)
            stop(remote)

        # Settings refused before anything listens or connects.
        not_pem = os.path.join(extra, "not.pem")
        with open(not_pem, "w") as f:
            f.write("not a certificate\n")
        missing = os.path.join(extra, "missing.pem")
        settings = [  # mode, changes, line
            ("-e", {"DICOM_TLS": "yes"}, r'DICOM_TLS takes off, on, or for the gateway local or remote, not "yes"'),
            ("-e", {"DICOM_TLS": "local"}, r"DICOM_TLS takes local only for the gateway \(-fe, -fp, -ff, -fb\); "
             r"this mode takes on or off"),
            ("-e", {"DICOM_TLS_VERIFY": "some"}, r'DICOM_TLS_VERIFY takes full, ca or none, not "some"'),
            ("-e", {"DICOM_TLS_CERT": missing}, "DICOM_TLS_CERT: cannot read .*missing.pem: No such file or directory"),
            ("-e", {"DICOM_TLS_CERT": not_pem}, "DICOM_TLS_CERT: .*not.pem holds no usable PEM certificate: .*"),
            ("-e", {"DICOM_TLS_CERT": extra}, "DICOM_TLS_CERT: .* holds no usable PEM certificate: .*"),
            ("-e", {"DICOM_TLS_KEY": not_pem}, "DICOM_TLS_KEY: .*not.pem holds no usable PEM private key.*"),
            ("-e", {"DICOM_TLS_KEY": certs["server.key"]},
             "DICOM_TLS_KEY: .*server.key is not the private key of the certificate in .*client.pem"),
            ("-e", {"DICOM_TLS_KEY": None}, "DICOM_TLS_KEY: a certificate needs its private key"),
            ("-e", {"DICOM_TLS_CA": not_pem}, "DICOM_TLS_CA: .*not.pem holds no usable PEM certificate: .*"),
            ("-sc", {"DICOM_TLS_CERT": None, "DICOM_TLS_KEY": None}, "DICOM_TLS_CERT is needed to accept TLS: .*"),
            ("-fe", {"DICOM_TLS": "remote", "DICOM_TLS_CA": missing}, "DICOM_TLS_CA: cannot read .*"),
        ]
        for mode, changes, line in settings:
            listener = socket.create_server(("127.0.0.1", 0))
            listener.settimeout(0.3)
            port = listener.getsockname()[1]
            env = dict(client_env, **{k: v for k, v in changes.items() if v is not None})
            for k, v in changes.items():
                if v is None:
                    env.pop(k, None)
            own = free_port()
            words = {"-e": ["-e", "127.0.0.1", str(port)], "-sc": ["-1", "-sc", str(own)],
                     "-fe": ["-fe", str(own), "127.0.0.1", str(port)]}[mode]
            status, out, err = run([tool] + words, env, seconds=20)
            check(status == 1 and out == "" and re.fullmatch("dicom: " + line + "\n", err) is not None,
                  f"settings {mode} {changes}: exit status 1 and one line", (status, out, err))
            try:
                listener.accept()
                check(False, f"settings {mode} {changes}: nothing connected")
            except socket.timeout:
                pass
            listener.close()
    finally:
        children.stop_all()

sys.exit(finish())
