#!/usr/bin/python3
"""Exit statuses of every mode against DCMTK peers, as they have always been
and under DICOM_EXIT=conventional (0 done, 1 any failure, 2 usage), in one
table of success and failure rows; and the peer's maximum PDU length: -t
and -fe into storescp --max-pdu 4096 store the file without storescp
aborting."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
BASE_ENV = dict({k: v for k, v in os.environ.items() if not k.startswith("DICOM_")}, TCP_NODELAY="1")
make_archive = os.path.join(source_dir, "tools", "make_archive.py")


def write_image(path):
    """A 64 x 64 16-bit secondary capture image (8 KiB of pixel data), so one message spans several PDUs."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ImplicitVRLittleEndian
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    m.MediaStorageSOPInstanceUID = "2.25.1618033988749894848.1"
    m.TransferSyntaxUID = ImplicitVRLittleEndian
    d = Dataset()
    d.file_meta = m
    d.SOPClassUID, d.SOPInstanceUID = m.MediaStorageSOPClassUID, m.MediaStorageSOPInstanceUID
    d.PatientName, d.PatientID, d.Modality = "PDU^TEST", "4096", "OT"
    d.Rows = d.Columns = 64
    d.SamplesPerPixel, d.PhotometricInterpretation = 1, "MONOCHROME2"
    d.BitsAllocated, d.BitsStored, d.HighBit, d.PixelRepresentation = 16, 16, 15, 0
    d.PixelData = bytes((i * 7) & 0xFF for i in range(64 * 64 * 2))
    d.is_little_endian, d.is_implicit_VR = True, True
    d.save_as(path, write_like_original=False)


def tool_run(words, conventional, seconds=60):
    env = dict(BASE_ENV, DICOM_EXIT="conventional") if conventional else BASE_ENV
    return subprocess.run([tool] + words, cwd=source_dir, capture_output=True, timeout=seconds, env=env)


def dcmtk(args, seconds=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=seconds, env=BASE_ENV)


def serve_once(words, port, peer_args, conventional):
    """A once-mode server on port, served by one DCMTK client; the server's result."""
    proc = subprocess.Popen([tool] + words + [str(port)], cwd=source_dir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=dict(BASE_ENV, DICOM_EXIT="conventional")
                            if conventional else BASE_ENV)
    deadline = time.monotonic() + 10
    while True:  # the client is the server's one association, so no probe: retry while not listening
        r = dcmtk(peer_args)
        if "Connection refused" not in r.stdout + r.stderr or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    try:
        proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    return proc.returncode


with tempfile.TemporaryDirectory() as work, Children() as children:
    folder = os.path.join(work, "folder")
    os.mkdir(folder)
    image = os.path.join(folder, "image.dcm")
    write_image(image)
    received = os.path.join(work, "received")
    archive = os.path.join(work, "archive")
    os.mkdir(received)
    os.mkdir(archive)
    store_port, archive_port, closed = free_port(), free_port(), free_port()
    storescp = children.start(["storescp", "-aet", "MOVEDEST", "-od", received, str(store_port)], work,
                              "storescp.log")
    config = dcmqrscp_config(work, archive_port, archive, [("destination", "MOVEDEST", store_port)])
    dcmqrscp = children.start(["dcmqrscp", "-c", config, str(archive_port)], work, "dcmqrscp.log")
    wait_listening(store_port, storescp)
    wait_listening(archive_port, dcmqrscp)
    subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(archive_port), "ARCHIVE"],
                   check=True, timeout=60, capture_output=True)
    taken = socket.socket()  # a port bound by someone else: listening on it fails
    taken.bind(("0.0.0.0", 0))
    taken.listen(1)
    busy = str(taken.getsockname()[1])
    s, a, c = str(store_port), str(archive_port), str(closed)

    # (what, words, status as always, status under conventional)
    rows = [
        ("echo answered", ["127.0.0.1", s], 1, 0),
        ("echo to a closed port", ["127.0.0.1", c], 0, 1),
        ("find to its end", ["-f", "-l:ME", "-r:ARCHIVE", "127.0.0.1", a, "STUDY", "12345"], 1, 0),
        ("find rejected", ["-f", "-l:ME", "-r:NOBODY", "127.0.0.1", a, "STUDY", "12345"], 0, 1),
        ("move complete", ["-m", "-l:MOVEDEST", "-r:ARCHIVE", "127.0.0.1", a, "STUDY", "12345"], 1, 0),
        ("move to an unknown destination", ["-m", "-l:UNKNOWN", "-r:ARCHIVE", "127.0.0.1", a, "STUDY", "12345"], 0, 1),
        ("send stored", ["-t", image, "127.0.0.1", s], 1, 0),
        ("send to a closed port", ["-t", image, "127.0.0.1", c], 1, 1),
        ("send of a missing file", ["-t", os.path.join(work, "none.dcm"), "127.0.0.1", s], 1, 1),
        ("send of a folder", ["-t", folder, "127.0.0.1", s], 1, 0),
        ("send of a folder to a closed port", ["-t", folder, "127.0.0.1", c], 1, 1),
        ("gateway on a taken port", ["-fe", busy, "127.0.0.1", s], 1, 1),
        ("echo server once on a taken port", ["-se", "-1", busy], 0, 1),
        ("store-and-echo server once on a taken port", ["-sc", "-1", busy], 16, 1),
        ("viewer", ["-v", image], 0, 0),
        ("viewer of a missing file", ["-v", os.path.join(work, "none.dcm")], 0, 1),
        ("no host", [], 2, 2),
        ("unknown option", ["-x"], 1, 2),
        ("garbled command line", ["127.0.0.1", s, "a", "b", "c"], 3, 2),
        ("store server with two words", ["-ss", "1", "2"], 16, 2),
        ("help", ["--help"], 0, 0),
    ]
    for what, words, specified, conventional in rows:
        for style, status in (("as always", specified), ("conventional", conventional)):
            r = tool_run(words, style == "conventional")
            check(r.returncode == status, f"{what} ({style}): status {status}", (r.returncode, r.stderr[-400:]))

    # The once-mode servers, each served by one DCMTK client.
    server_rows = [
        ("echo server once", ["-se", "-1"], ["echoscu", "127.0.0.1"], 1, 0),
        ("store-and-echo server once", ["-sc", "-1"], ["storescu", "127.0.0.1"], 16, 0),
        ("store server once", ["-ss", "-1"], ["storescu", "127.0.0.1"], 16, 0),
    ]
    for what, words, client, specified, conventional in server_rows:
        for style, status in (("as always", specified), ("conventional", conventional)):
            port = free_port()
            peer = client + [str(port)] + ([image] if client[0] == "storescu" else [])
            got = serve_once(words, port, peer, style == "conventional")
            check(got == status, f"{what} ({style}): status {status}", got)
    taken.close()

    # A peer that takes PDUs of 4096 bytes at most: the sender and the gateway keep within it.
    small = os.path.join(work, "small")
    os.mkdir(small)
    small_port = free_port()
    small_scp = children.start(["storescp", "--max-pdu", "4096", "-od", small, str(small_port)], work, "small.log")
    wait_listening(small_port, small_scp)
    r = tool_run(["-t", image, "127.0.0.1", str(small_port)], True)
    check(r.returncode == 0 and r.stderr == b"", "-t into --max-pdu 4096: stored, nothing said", r)
    check(len(os.listdir(small)) == 1, "-t into --max-pdu 4096: the file arrived", os.listdir(small))
    for name in os.listdir(small):
        os.remove(os.path.join(small, name))
    gateway_port = free_port()
    gateway = children.start([tool, "-fe", str(gateway_port), "127.0.0.1", str(small_port)], work, "gateway.log")
    wait_listening(gateway_port, gateway)
    # storescu announces 4096 too, so the gateway's incoming leg is held to the same limit.
    r = dcmtk(["storescu", "--max-pdu", "4096", "127.0.0.1", str(gateway_port), image])
    check(r.returncode == 0, "storescu through -fe into --max-pdu 4096: stored", r.stdout + r.stderr)
    children.stop(small_scp)
    with open(os.path.join(work, "small.log"), errors="replace") as f:
        log = f.read()
    check("Illegal PDU Length" not in log, "storescp --max-pdu 4096 saw no PDU over its maximum", log)
    check(len(os.listdir(small)) == 1, "storescu through -fe: the file arrived", os.listdir(small))

sys.exit(finish())
