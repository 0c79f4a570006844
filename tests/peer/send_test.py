#!/usr/bin/python3
"""The send entry against DCMTK storescp: the stored file holds every element
of the original's data set (dcmdump) and no file meta element inside its data
set; a JPEG file and an RLE Lossless file go in their own transfer syntax
into storescp +xa, and the JPEG one fails to connect to a storescp that
takes uncompressed syntaxes only; a send into the tool's own -ss prints
nothing."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict(os.environ, TCP_NODELAY="1")
LINE = re.compile(r"^(\(\w{4},\w{4}\)) (\w\w) (.*?)\s+# +(\d+),")


def data_set(path):
    """(tag, value, length) of each top-level data set element as dcmdump prints it; the VR of pixel data
    is left out, as implicit VR stores it as OW."""
    out = subprocess.run(["dcmdump", "-q", "+L", path], capture_output=True, text=True, timeout=30, env=ENV).stdout
    body = out.split("# Dicom-Data-Set", 1)[-1]
    rows = []
    for line in body.splitlines():
        m = LINE.match(line)
        if m:
            tag, vr, value, length = m.groups()
            rows.append((tag, "" if tag == "(7fe0,0010)" else vr, value if tag != "(7fe0,0010)" else "", length))
    return rows


def pixel_bytes(path):
    import pydicom
    return pydicom.dcmread(path).PixelData


def write_rle(path):
    """A 64 x 64 8-bit image in RLE Lossless: each row a literal run of 32 bytes and a replicate run of 32."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.encaps import encapsulate
    from pydicom.uid import RLELossless
    rows = [bytes(range(r, r + 32)) + bytes([r]) * 32 for r in range(64)]
    segment = b"".join(bytes([31]) + row[:32] + bytes([256 - 31, row[32]]) for row in rows)
    segment += b"\0" * (len(segment) % 2)
    header = (1).to_bytes(4, "little") + (64).to_bytes(4, "little") + bytes(56)
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    m.MediaStorageSOPInstanceUID = "2.25.2718281828459045235.1"
    m.TransferSyntaxUID = RLELossless
    d = Dataset()
    d.file_meta = m
    d.SOPClassUID, d.SOPInstanceUID = m.MediaStorageSOPClassUID, m.MediaStorageSOPInstanceUID
    d.PatientName, d.PatientID, d.Modality = "RLE^TEST", "7", "OT"
    d.Rows = d.Columns = 64
    d.SamplesPerPixel, d.PhotometricInterpretation = 1, "MONOCHROME2"
    d.BitsAllocated = d.BitsStored = 8
    d.HighBit, d.PixelRepresentation = 7, 0
    d.PixelData = encapsulate([header + segment])
    d["PixelData"].VR = "OB"
    d["PixelData"].is_undefined_length = True
    d.is_little_endian, d.is_implicit_VR = True, False
    d.save_as(path, write_like_original=False)


def start_storescp(children, work, options, name):
    out = os.path.join(work, name)
    os.mkdir(out)
    port = free_port()
    proc = children.start(["storescp"] + options + ["-od", out, str(port)], work, name + ".log")
    wait_listening(port, proc)
    return port, out


with tempfile.TemporaryDirectory() as work, Children() as children:
    sample = os.path.join(work, "sample.dcm")
    subprocess.run([os.path.join(source_dir, "tools", "make_sample.py"), sample, "65536"], check=True, timeout=60)

    port, out = start_storescp(children, work, [], "plain")
    run = run_tool(tool, source_dir, ["-t", sample, "127.0.0.1", str(port)])
    check(run.returncode == 1 and run.stderr == "" and run.stdout == "", "send: nothing printed, status 1",
          (run.returncode, run.stdout, run.stderr))
    stored = [os.path.join(out, f) for f in os.listdir(out)]
    check(len(stored) == 1, "send: one file stored", stored)
    if stored:
        dump = subprocess.run(["dcmdump", stored[0]], capture_output=True, text=True, timeout=30).stderr
        check("Invalid Element" not in dump, "send: no file meta element inside the data set", dump)
        original, received = data_set(sample), data_set(stored[0])
        check(original == received, "send: every element as in the original", (original, received))
        check(pixel_bytes(sample) == pixel_bytes(stored[0]), "send: the pixel data byte for byte")

    jpeg = os.path.join(work, "jpeg.dcm")
    subprocess.run(["img2dcm", os.path.join(source_dir, "tests", "codec", "data", "img2dcm.jpg"), jpeg], check=True,
                   timeout=30, capture_output=True)
    port, out = start_storescp(children, work, ["+xa"], "compressed")
    run = run_tool(tool, source_dir, ["-t", jpeg, "127.0.0.1", str(port)])
    check(run.stderr == "", "JPEG into storescp +xa: sent", run.stderr)
    stored = [os.path.join(out, f) for f in os.listdir(out)]
    check(len(stored) == 1, "JPEG: one file stored", stored)
    if stored:
        meta = subprocess.run(["dcmdump", "-M", stored[0]], capture_output=True, text=True, timeout=30).stdout
        check("(0002,0010) UI =JPEGBaseline" in meta, "JPEG: stored in its own transfer syntax", meta)
        check(data_set(jpeg) == data_set(stored[0]), "JPEG: every element as in the original")
        check(pixel_bytes(jpeg) == pixel_bytes(stored[0]), "JPEG: the fragments byte for byte")

    rle = os.path.join(work, "rle.dcm")
    write_rle(rle)
    port, out = start_storescp(children, work, ["+xa"], "rle")
    run = run_tool(tool, source_dir, ["-t", rle, "127.0.0.1", str(port)])
    check(run.stderr == "", "RLE into storescp +xa: sent", run.stderr)
    stored = [os.path.join(out, f) for f in os.listdir(out)]
    check(len(stored) == 1, "RLE: one file stored", stored)
    if stored:
        meta = subprocess.run(["dcmdump", "-M", stored[0]], capture_output=True, text=True, timeout=30).stdout
        check("(0002,0010) UI =RLELossless" in meta, "RLE: stored in its own transfer syntax", meta)
        check(data_set(rle) == data_set(stored[0]), "RLE: every element as in the original")
        check(pixel_bytes(rle) == pixel_bytes(stored[0]), "RLE: the fragments byte for byte")

    port, out = start_storescp(children, work, [], "uncompressed")
    run = run_tool(tool, source_dir, ["-t", jpeg, "127.0.0.1", str(port)])
    refused = ("failed to connect\ndicom: no presentation context accepted by 127.0.0.1 port {}: "
               "1.2.840.10008.5.1.4.1.1.7 transfer syntaxes not supported (result 4)\n")
    check(run.stderr == refused.format(port) and run.returncode == 1, "JPEG into plain storescp: refused, and why",
          (run.returncode, run.stderr))

    own = free_port()
    server = children.start([tool, "-ss", str(own)], source_dir, os.path.join(work, "ss.log"))
    wait_listening(own, server)
    run = run_tool(tool, source_dir, ["-t", sample, "127.0.0.1", str(own)])
    check(run.returncode == 1 and run.stderr == "", "send into -ss: nothing printed", run.stderr)
    run = run_tool(tool, source_dir, ["-t", jpeg, "127.0.0.1", str(own)])
    check(run.stderr == refused.format(own), "JPEG into -ss: refused (implicit VR only), and why", run.stderr)
    run = run_tool(tool, source_dir, ["-t", os.path.join(work, "missing.dcm"), "127.0.0.1", str(own)])
    missing = os.path.join(work, "missing.dcm")
    check(run.stderr == f"failed to load {missing}\ndicom: cannot read {missing}: No such file or directory\n",
          "missing file, and why", run.stderr)

sys.exit(finish())
