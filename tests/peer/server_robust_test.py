#!/usr/bin/python3
"""Servers that outlive what their peers and log readers do, against DCMTK
clients: an undecodable A-ASSOCIATE-RQ into each looping server is closed
at once (no A-RELEASE-RQ, no wait) and the next peer is served; a looping
-sc and the gateway whose standard output and error pipes are closed keep
answering echoscu."""
import os
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict({k: v for k, v in os.environ.items() if not k.startswith("DICOM_")}, TCP_NODELAY="1")


def item(t, body):
    return bytes([t, 0]) + struct.pack(">H", len(body)) + body


def undecodable_rq():
    """A whole A-ASSOCIATE-RQ whose variable part holds an item of an unknown type."""
    body = (struct.pack(">HH", 1, 0) + b"ANY-SCP".ljust(16) + b"PROBE".ljust(16) + bytes(32) +
            item(0x10, b"1.2.840.10008.3.1.1.1") + item(0x99, b"garbage"))
    return bytes([1, 0]) + struct.pack(">I", len(body)) + body


def dcmtk(args, seconds=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=seconds, env=ENV)


def write_image(path):
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ImplicitVRLittleEndian
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    m.MediaStorageSOPInstanceUID = "2.25.1414213562373095048.1"
    m.TransferSyntaxUID = ImplicitVRLittleEndian
    d = Dataset()
    d.file_meta = m
    d.SOPClassUID, d.SOPInstanceUID = m.MediaStorageSOPClassUID, m.MediaStorageSOPInstanceUID
    d.PatientName, d.PatientID, d.Modality = "ROBUST^TEST", "1", "OT"
    d.is_little_endian, d.is_implicit_VR = True, True
    d.save_as(path, write_like_original=False)


def malformed_then_served(children, work, mode, client):
    port = free_port()
    proc = children.start([tool, mode, str(port)], work, mode + ".log")
    wait_listening(port, proc)
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(undecodable_rq())
        got = b""
        try:
            while True:  # bounded by the socket's 20 s against the 300 s a release would wait
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
            closed = True
        except socket.timeout:
            closed = False
    check(closed, f"{mode}: an undecodable request is closed at once", got)
    check(not got.startswith(b"\x05"), f"{mode}: no A-RELEASE-RQ answers it", got)
    r = dcmtk(client + ["127.0.0.1", str(port)] + ([os.path.join(work, "image.dcm")] if client[0] == "storescu"
                                                   else []))
    check(r.returncode == 0, f"{mode}: the next peer is served", r.stdout + r.stderr)
    check(proc.poll() is None, f"{mode}: still serving")


def closed_pipes(children, work):
    echo_port = free_port()
    echo_scp = children.start(["storescp", str(echo_port)], work, "storescp.log")
    wait_listening(echo_port, echo_scp)
    for name, words in (("-sc", ["-sc"]), ("-fe", ["-fe", "{port}", "127.0.0.1", str(echo_port), "1"])):
        port = free_port()
        args = [tool] + [w.replace("{port}", str(port)) for w in words] + ([str(port)] if name == "-sc" else [])
        proc = subprocess.Popen(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        children.procs.append(proc)
        proc.stdout.close()  # the log reader goes away before the first line
        proc.stderr.close()
        wait_listening(port, proc)
        for attempt in range(3):
            r = dcmtk(["echoscu", "127.0.0.1", str(port)])
            check(r.returncode == 0, f"{name} with closed pipes: echo {attempt + 1} answered", r.stdout + r.stderr)
        check(proc.poll() is None, f"{name} with closed pipes: still serving", proc.returncode)
        children.stop(proc)


with tempfile.TemporaryDirectory() as work, Children() as children:
    write_image(os.path.join(work, "image.dcm"))
    malformed_then_served(children, work, "-se", ["echoscu", "--abort"])
    malformed_then_served(children, work, "-ss", ["storescu"])
    malformed_then_served(children, work, "-sc", ["storescu"])
    closed_pipes(children, work)
sys.exit(finish())
