#!/usr/bin/python3
"""The forwarding gateway between DCMTK peers: storescu -> dicom -fe ->
storescp stores a 20-file series intact (dcmdump of what was sent beside
dcmdump of what arrived), findscu -> gateway -> dcmqrscp prints the matches
(and a findscu --cancel ends at once),
echoscu passes, -ff repairs a zero-padded Patient ID on its way, 20 storescu
processes at once through one gateway all succeed with every printed line
whole, and connections that misbehave end only their own relay, whose
descriptors all close."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, wait_listening  # noqa: E402

import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
make_archive = os.path.join(source_dir, "tools", "make_archive.py")
ROOT = "2.25.4418765432109876543"  # UUID-derived root, test UIDs only
SC = "1.2.840.10008.5.1.4.1.1.7"
os.environ["TCP_NODELAY"] = "1"


def write_series(directory, count, patient_id="PID0042", series=1):
    """count secondary capture images of one series, 16-bit pixels, explicit VR little endian."""
    os.makedirs(directory, exist_ok=True)
    paths = []
    for i in range(1, count + 1):
        uid = f"{ROOT}.{series}.{i}"
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = SC
        meta.MediaStorageSOPInstanceUID = uid
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID = SC
        ds.SOPInstanceUID = uid
        ds.StudyInstanceUID = f"{ROOT}.{series}"
        ds.SeriesInstanceUID = f"{ROOT}.{series}.0"
        ds.PatientName = "GATE^WAY"
        ds.PatientID = patient_id
        ds.Modality = "OT"
        ds.InstanceNumber = str(i)
        ds.ImageComments = "x" * (i % 7)  # odd and even value lengths
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows = 16
        ds.Columns = 16
        ds.BitsAllocated = 16
        ds.BitsStored = 12
        ds.HighBit = 11
        ds.PixelRepresentation = 0
        ds.PixelData = bytes((i * 7 + k) % 256 for k in range(512))
        path = os.path.join(directory, f"img{i:02d}.dcm")
        pydicom.dcmwrite(path, ds, write_like_original=False)
        paths.append(path)
    return paths


def data_set_dump(path):
    """dcmdump of the data set alone: the meta group and transfer syntax lines differ by design."""
    out = subprocess.run(["dcmdump", "-q", "+L", path], capture_output=True, text=True, timeout=30).stdout
    lines = out.split("\n")
    start = lines.index("# Dicom-Data-Set") + 2 if "# Dicom-Data-Set" in lines else 0
    return "\n".join(lines[start:])


def by_instance(directory):
    """Received files keyed by SOP instance UID."""
    found = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not name.endswith(".log"):
            found[str(pydicom.dcmread(path).SOPInstanceUID)] = path
    return found


def start_gateway(children, work, letter, port, remote_port, verbosity="0", log="gateway"):
    out = open(os.path.join(work, log + ".out"), "wb")
    err = open(os.path.join(work, log + ".err"), "wb")
    proc = subprocess.Popen([tool, "-f" + letter, str(port), "127.0.0.1", str(remote_port), verbosity],
                            cwd=source_dir, stdout=out, stderr=err)
    out.close()
    err.close()
    children.procs.append(proc)
    wait_listening(port, proc)
    return proc


def read(work, name):
    with open(os.path.join(work, name), errors="replace") as f:
        return f.read()


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"Threads:\s+(\d+)", f.read()).group(1))


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# Whole lines of a relay at verbosity 1: what each stream may hold.
ERR_LINE = re.compile(r"Forwarding (CSTORE|CECHO)-RQ 1|Waiting for (CSTORE|CECHO)-RSP|Forwarding (CSTORE|CECHO)-RSP")
OUT_LINE = re.compile(r"|\*{56}|A-ASSOCIATE-RQ Packet Dump|\t.*|-{15} command for request \(1\) -{17}|"
                      r"\([0-9a-f]{4}, [0-9a-f]{4}, \d+, .*\) .*")
# Library reports have no line end and run into what follows; the probe of
# wait_listening leaves the handshake reports.
REPORTS = re.compile(r"^(DICOM ERROR (Connected by address: [0-9a-f]{8}|InterogateAAssociateRQ failed|"
                     r"No valid presentation contexts/transfer syntax found in \d+ candidates|"
                     r"In \d+ presentation contexts|#Possible transfer syntaxes: \d+))+")

with tempfile.TemporaryDirectory() as work, Children() as children:
    # 1. A series of 20 stored through the gateway arrives intact.
    series = write_series(os.path.join(work, "series"), 20)
    received = os.path.join(work, "received")
    os.mkdir(received)
    scp_port, gw_port = free_port(), free_port()
    scp = children.start(["storescp", "--fork", "-od", received, str(scp_port)], work, "storescp.log")
    wait_listening(scp_port, scp)
    gateway = start_gateway(children, work, "e", gw_port, scp_port)
    idle = 4  # standard streams and the listening socket
    run = subprocess.run(["storescu", "-aet", "MODALITY", "-aec", "STORESCP", "127.0.0.1", str(gw_port)] + series,
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 0, "series: storescu succeeds through the gateway", run.stderr)
    arrived = by_instance(received)
    check(len(arrived) == 20, "series: 20 files arrived", sorted(arrived))
    for path in series:
        uid = str(pydicom.dcmread(path).SOPInstanceUID)
        if uid in arrived:
            check(data_set_dump(path) == data_set_dump(arrived[uid]), f"series: {os.path.basename(path)} intact",
                  data_set_dump(arrived[uid]))
    check(read(work, "gateway.err") == "Forwarding CSTORE-RQ 1\n" * 20, "series: verbosity 0 prints the RQ lines",
          read(work, "gateway.err"))

    # 2. C-ECHO through the gateway.
    run = subprocess.run(["echoscu", "-aec", "STORESCP", "127.0.0.1", str(gw_port)], capture_output=True,
                         text=True, timeout=30)
    check(run.returncode == 0, "echo: echoscu succeeds through the gateway", run.stderr)

    # 3. Connections that misbehave end their own relay only; all its descriptors close.
    for payload in [b"\x7f" * 64, b"", b"\x01\x00\x00\x00\x00\x10" + b"\x00" * 16]:
        with socket.create_connection(("127.0.0.1", gw_port), timeout=5) as s:
            if payload:
                s.sendall(payload)
    run = subprocess.run(["echoscu", "-aec", "STORESCP", "127.0.0.1", str(gw_port)], capture_output=True,
                         text=True, timeout=30)
    check(run.returncode == 0, "misbehaving: the gateway still relays afterwards", run.stderr)
    check(wait_for(lambda: descriptors(gateway.pid) == idle), "misbehaving: every relay descriptor closed",
          f"{descriptors(gateway.pid)} open, {idle} when idle")
    check(gateway.poll() is None, "misbehaving: the gateway still runs")
    children.stop(gateway)

    # 4. -ff: a zero-padded Patient ID arrives repaired.
    repaired = os.path.join(work, "repaired")
    os.mkdir(repaired)
    fix_scp_port, fix_port = free_port(), free_port()
    fix_scp = children.start(["storescp", "-od", repaired, str(fix_scp_port)], work, "fix_storescp.log")
    wait_listening(fix_scp_port, fix_scp)
    start_gateway(children, work, "f", fix_port, fix_scp_port, log="fix")
    padded = write_series(os.path.join(work, "padded"), 1, patient_id="0012345678", series=2)
    run = subprocess.run(["storescu", "127.0.0.1", str(fix_port)] + padded, capture_output=True, text=True,
                         timeout=60)
    check(run.returncode == 0, "-ff: storescu succeeds", run.stderr)
    files = list(by_instance(repaired).values())
    check(len(files) == 1 and pydicom.dcmread(files[0]).PatientID == "12345678", "-ff: Patient ID 12345678 arrived",
          [str(pydicom.dcmread(f).PatientID) for f in files])
    frame = "-" * 64 + "\n"
    check(frame + "stripped leading zeros of patient ID: 0012345678 to 12345678\n" + frame in read(work, "fix.out"),
          "-ff: the repair is reported", read(work, "fix.out"))

    # 5. findscu -> gateway -> dcmqrscp (forking) prints the matches.
    archive = os.path.join(work, "archive")
    os.mkdir(archive)
    qr_port, find_port = free_port(), free_port()
    config = dcmqrscp_config(work, qr_port, archive, [])
    qr = children.start(["dcmqrscp", "-c", config, str(qr_port)], work, "dcmqrscp.log")
    wait_listening(qr_port, qr)
    subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(qr_port), "ARCHIVE"],
                   check=True, timeout=60, capture_output=True)
    start_gateway(children, work, "e", find_port, qr_port, log="find")
    run = subprocess.run(["findscu", "-v", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY",
                          "-k", "PatientID=12345", "-k", "StudyInstanceUID", "127.0.0.1", str(find_port)],
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 0, "find: findscu succeeds through the gateway", run.stderr)
    check(run.stderr.count("Find Response: 1 (Pending)") == 1 and "2.25.3390123456789012345.1" in run.stderr,
          "find: the one matching study is printed", run.stderr)
    check(read(work, "find.err") == "Forwarding CFIND-RQ 1\n", "find: one request relayed", read(work, "find.err"))
    # findscu cancels after the first match: the C-CANCEL goes on, no response
    # is awaited, and findscu's release is answered at once.
    begin = time.monotonic()
    run = subprocess.run(["findscu", "-S", "--cancel", "1", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY",
                          "-k", "PatientID=12345", "-k", "StudyInstanceUID", "127.0.0.1", str(find_port)],
                         capture_output=True, text=True, timeout=60)
    took = time.monotonic() - begin
    check(run.returncode == 0 and took < 20, "cancel: findscu --cancel 1 ends at once", (run.returncode, took,
                                                                                         run.stderr))
    check(read(work, "find.err") == "Forwarding CFIND-RQ 1\n" * 2 + "Forwarding CCANCEL-RQ 1\n",
          "cancel: the C-CANCEL is relayed", read(work, "find.err"))

    # 6. 20 storescu processes at once through one gateway, every line printed whole.
    many = os.path.join(work, "many")
    os.mkdir(many)
    many_scp_port, many_port = free_port(), free_port()
    many_scp = children.start(["storescp", "--fork", "-od", many, str(many_scp_port)], work, "many_storescp.log")
    wait_listening(many_scp_port, many_scp)
    busy = start_gateway(children, work, "e", many_port, many_scp_port, verbosity="1", log="many")
    senders = []
    for n in range(20):
        files = write_series(os.path.join(work, f"sender{n}"), 3, series=100 + n)
        senders.append(subprocess.Popen(["storescu", "127.0.0.1", str(many_port)] + files,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    failed = []
    for proc in senders:
        try:
            proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if proc.returncode != 0:
            failed.append(proc.returncode)
    check(not failed, "concurrent: all 20 storescu succeed", failed)
    check(wait_for(lambda: len(by_instance(many)) == 60), "concurrent: 60 files arrived", len(by_instance(many)))
    err_lines = read(work, "many.err").split("\n")[:-1]
    bad = [line for line in err_lines if not ERR_LINE.fullmatch(line)]
    check(not bad and len(err_lines) == 180, "concurrent: standard error lines whole", bad[:5])
    out_lines = read(work, "many.out").split("\n")
    bad = [line for line in out_lines if not OUT_LINE.fullmatch(REPORTS.sub("", line))]
    check(not bad, "concurrent: standard output lines whole", bad[:5])
    children.stop(busy)

    # 7. A remote host word of more than 63 characters is refused.
    long_host = "h" * 64
    run = subprocess.run([tool, "-fe", str(free_port()), long_host, "104"], cwd=source_dir, capture_output=True,
                         text=True, timeout=30)
    check(run.returncode == 1 and run.stderr == f"forwarding word longer than 63 characters: {long_host}\n",
          "long word: refused with status 1", (run.returncode, run.stderr))

sys.exit(finish())
