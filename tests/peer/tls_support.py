"""Helpers for the TLS tests: certificates made at run time with
tools/make_test_certs.sh, the environments that turn TLS on, DCMTK's +tls
options, and a TLS terminator (Python's ssl module) that puts a plain peer
such as dcmqrscp behind TLS."""
import os
import re
import select
import socket
import ssl
import subprocess
import threading


def make_certs(source_dir, directory):
    """The test CA, server and client certificates in directory; a dict of their paths."""
    subprocess.run([os.path.join(source_dir, "tools", "make_test_certs.sh"), directory], check=True,
                   capture_output=True, timeout=60)
    return {name: os.path.join(directory, name) for name in
            ("ca.pem", "ca.key", "server.pem", "server.key", "client.pem", "client.key")}


def tls_env(certs, side="server", mode="on", **more):
    """The tool's environment for TLS: this side's certificate and key, the test CA as trust anchors."""
    env = dict(os.environ, TCP_NODELAY="1", DICOM_TLS=mode, DICOM_TLS_CA=certs["ca.pem"],
               DICOM_TLS_CERT=certs[f"{side}.pem"], DICOM_TLS_KEY=certs[f"{side}.key"])
    env.update(more)
    return {k: v for k, v in env.items() if v is not None}


def plain_env():
    env = dict(os.environ, TCP_NODELAY="1")
    for name in ("DICOM_TLS", "DICOM_TLS_CA", "DICOM_TLS_CERT", "DICOM_TLS_KEY", "DICOM_TLS_VERIFY"):
        env.pop(name, None)
    return env


def dcmtk_tls(certs, side):
    """DCMTK's options for TLS with the test certificates of side (server or client)."""
    return ["+tls", certs[f"{side}.key"], certs[f"{side}.pem"], "+cf", certs["ca.pem"]]


def normalised(text, ports=()):
    """Output with what differs between two runs taken out: object addresses, ports, connection notices."""
    text = re.sub(r"^[0-9a-f]{8}   ", "ADDR   ", text, flags=re.M)
    text = re.sub(r"\[[0-9a-f]{8,16}\]", "[ADDR]", text)
    text = re.sub(r"port \d+", "port N", text)
    for port in ports:
        text = text.replace(str(port), "PORT")
    return text


class Terminator:
    """Accepts TLS on a port of its own and relays the plain bytes to 127.0.0.1:target, both ways.
    outward turns it round: it accepts plain and connects over TLS (with the client certificate),
    so a plain peer's own connections reach a TLS server."""

    def __init__(self, certs, target, outward=False):
        self.target, self.outward = target, outward
        if outward:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            self.context.load_verify_locations(certs["ca.pem"])
            self.context.load_cert_chain(certs["client.pem"], certs["client.key"])
        else:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(certs["server.pem"], certs["server.key"])
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(raw,), daemon=True).start()

    def _relay(self, raw):
        try:
            raw.settimeout(30)
            if self.outward:
                plain = raw
                secure = self.context.wrap_socket(socket.create_connection(("127.0.0.1", self.target), timeout=30),
                                                  server_hostname="127.0.0.1")
            else:
                secure = self.context.wrap_socket(raw, server_side=True)
                plain = socket.create_connection(("127.0.0.1", self.target), timeout=30)
        except OSError:
            raw.close()
            return

        # One thread moves both directions: an SSL object must never be read
        # and written by two threads at once, and a terminator that did so
        # now and then dropped a connection under load.
        other = {secure: plain, plain: secure}
        try:
            while True:
                ready = [secure] if secure.pending() else select.select([secure, plain], [], [], 30)[0]
                if not ready:
                    break
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        raise EOFError
                    other[source].sendall(data)
        except (OSError, EOFError, ValueError):
            pass
        for s in (secure, plain):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        secure.close()
        plain.close()

    def close(self):
        self.listener.close()


def signed_cert(certs, directory, name, start, end):
    """A localhost certificate from the test CA valid from start to end (YYYYMMDDhhmmssZ): key and pem paths."""
    os.makedirs(directory, exist_ok=True)
    config = os.path.join(directory, "ca.cnf")
    with open(config, "w") as f:
        f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                "default_md = sha256\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
                "[any]\ncommonName = supplied\n")
    if not os.path.exists(os.path.join(directory, "serial")):
        open(os.path.join(directory, "index.txt"), "w").close()
        with open(os.path.join(directory, "serial"), "w") as f:
            f.write("01\n")
    key, csr, pem = (os.path.join(directory, name + suffix) for suffix in (".key", ".csr", ".pem"))
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True,
                   capture_output=True, timeout=60)
    subprocess.run(["openssl", "ca", "-batch", "-config", config, "-cert", certs["ca.pem"], "-keyfile",
                    certs["ca.key"], "-in", csr, "-out", pem, "-startdate", start, "-enddate", end, "-notext"],
                   check=True, capture_output=True, timeout=60, cwd=directory)
    return key, pem


def self_signed(directory, name):
    """A self-signed localhost certificate: key and pem paths."""
    key, pem = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                    "-out", pem, "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return key, pem
