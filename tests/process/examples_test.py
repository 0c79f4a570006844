#!/usr/bin/python3
"""The examples built from the installed package alone and run against DCMTK:
echo into storescp (success, and the cause of a refused connection);
store_scu into storescp (success; 0xA700 and exit 1 when storescp cannot
write; a JPEG file in its own syntax into storescp +xa, and the cause when
only uncompressed syntaxes are accepted); store_folder of three files in one
association; find and move against dcmqrscp; edit of a Patient Name; and
storescu of three files, one of them JPEG, into store_scp, each written file
read back by dcmdump and compared element by element with the original."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_support import check, run  # noqa: E402
from peer_support import Children, finish, free_port, wait_listening  # noqa: E402
from tls_support import dcmtk_tls, make_certs, tls_env  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
build_dir = os.path.dirname(tool)
ENV = dict(os.environ, TCP_NODELAY="1")
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pydicom
LINE = re.compile(r"^(\(\w{4},\w{4}\)) (\w\w) (.*?)\s+# +(\d+),")


def elements(path):
    """(tag, VR, value, length) of every data set element dcmdump prints, nested ones included; the VR
    of pixel data is left out, since a file written in implicit VR calls it OW."""
    out = subprocess.run(["dcmdump", "-q", "+L", path], capture_output=True, text=True, timeout=30, env=ENV)
    rows = []
    for line in out.stdout.split("# Dicom-Data-Set", 1)[-1].splitlines():
        m = LINE.match(line.strip())
        if m:
            tag, vr, value, length = m.groups()
            rows.append((tag, "" if tag == "(7fe0,0010)" else vr, value, length))
    return rows, out.stderr


def meta_syntax(path):
    out = subprocess.run(["dcmdump", "-q", "-M", path], capture_output=True, text=True, timeout=30, env=ENV).stdout
    m = re.search(r"\(0002,0010\) UI =?\[?([\w.]+)", out)
    return m.group(1) if m else None


def wait_bound(port, proc, seconds=10):
    """Waits until port is in the LISTEN state without connecting to it: store_scp takes one
    connection only. A dual-stack listener shows in tcp6, an IPv4 one in tcp."""
    wanted = f":{port:04X}"
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            if not os.path.exists(table):
                continue
            with open(table) as f:
                if any(row[1].endswith(wanted) and row[3] == "0A" for row in (l.split() for l in f.readlines()[1:])):
                    return True
        time.sleep(0.02)
    return False


def storescp(children, work, name, options=()):
    out = os.path.join(work, name)
    os.mkdir(out)
    port = free_port()
    proc = children.start(["storescp", *options, "-od", out, str(port)], work, name + ".log")
    wait_listening(port, proc)
    return port, out


with tempfile.TemporaryDirectory() as work, Children() as children:
    prefix = os.path.join(work, "prefix")
    result = run(["cmake", "--install", build_dir, "--prefix", prefix], work)
    check(result.returncode == 0, "cmake --install succeeds", result.stdout + result.stderr)
    built = os.path.join(work, "examples")
    result = run(["cmake", "-S", os.path.join(source_dir, "examples"), "-B", built,
                  f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_BUILD_TYPE=Release"], work)
    check(result.returncode == 0, "examples configure", result.stdout + result.stderr)
    result = run(["cmake", "--build", built], work, seconds=180)
    check(result.returncode == 0 and "warning" not in result.stdout + result.stderr,
          "examples build without warnings", result.stdout + result.stderr)
    store_scu, store_scp = os.path.join(built, "store_scu"), os.path.join(built, "store_scp")
    echo, store_folder, find, move, edit = (os.path.join(built, n) for n in ("echo", "store_folder", "find", "move",
                                                                             "edit"))

    sample, second, jpeg = (os.path.join(work, n) for n in ("sample.dcm", "second.dcm", "jpeg.dcm"))
    subprocess.run([os.path.join(source_dir, "tools", "make_sample.py"), sample, "4096"], check=True, timeout=60)
    subprocess.run([PYTHON, "-c", "import pydicom, sys; d = pydicom.dcmread(sys.argv[1]);"
                    "d.SOPInstanceUID += '.2'; d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID;"
                    "d.save_as(sys.argv[2])", sample, second], check=True, timeout=60)
    subprocess.run(["img2dcm", os.path.join(source_dir, "tests", "codec", "data", "img2dcm.jpg"), jpeg],
                   check=True, timeout=30, capture_output=True, env=ENV)

    # store_scu into storescp: a status and its meaning, the exit status by it.
    port, _ = storescp(children, work, "plain")
    gone_port, gone = storescp(children, work, "gone")
    os.rmdir(gone)  # storescp can no longer write: it answers 0xA700
    jpeg_port, jpeg_dir = storescp(children, work, "compressed", ["+xa"])
    cases = [  # what, port, file, exit status, line
        ("uncompressed", port, sample, 0, "C-STORE status 0x0000 (success)\n"),
        ("storescp cannot write", gone_port, sample, 1, "C-STORE status 0xa700 (out of resources)\n"),
        ("JPEG into +xa", jpeg_port, jpeg, 0, "C-STORE status 0x0000 (success)\n"),
        ("JPEG into uncompressed only", port, jpeg, 1,
         "C-STORE failed: no accepted presentation context for 1.2.840.10008.5.1.4.1.1.7 that can carry the data "
         "set (context "),
    ]
    for what, p, path, status, line in cases:
        result = run([store_scu, "127.0.0.1", str(p), path], work, seconds=30, env=ENV)
        check(result.returncode == status and result.stdout.startswith(line), f"store_scu: {what}",
              f"{result.returncode}\n{result.stdout}{result.stderr}")

    # echo: the status, or the cause in words.
    result = run([echo, "127.0.0.1", str(port)], work, seconds=30, env=ENV)
    check(result.returncode == 0 and result.stdout == "C-ECHO status 0x0000 (success)\n", "echo: success",
          result.stdout + result.stderr)
    closed = free_port()
    result = run([echo, "127.0.0.1", str(closed)], work, seconds=30, env=ENV)
    check(result.returncode == 1 and result.stdout == f"C-ECHO failed: cannot connect to 127.0.0.1 port {closed}: "
          "Connection refused\n", "echo: a refused connection names its cause", result.stdout + result.stderr)

    # store_folder: three files, one of them JPEG, in one association into storescp +xa.
    folder = os.path.join(work, "folder")
    os.mkdir(folder)
    for original in (sample, second, jpeg):
        with open(original, "rb") as f, open(os.path.join(folder, os.path.basename(original)), "wb") as g:
            g.write(f.read())
    folder_port, folder_dir = storescp(children, work, "folder_scp", ["+xa"])
    result = run([store_folder, "127.0.0.1", str(folder_port), folder], work, seconds=60, env=ENV)
    check(result.returncode == 0 and result.stdout.count(": status 0x0000 (success)\n") == 3,
          "store_folder: each file stored", result.stdout + result.stderr)
    check(len(os.listdir(folder_dir)) == 3, "store_folder: storescp holds the three", os.listdir(folder_dir))

    # find and move against dcmqrscp holding two studies.
    archive, moved = os.path.join(work, "archive"), os.path.join(work, "moved")
    os.mkdir(archive)
    os.mkdir(moved)
    qr_port, dest_port = free_port(), free_port()
    sys.path.insert(0, os.path.join(source_dir, "tests", "peer"))
    from peer_support import dcmqrscp_config  # noqa: E402
    config = dcmqrscp_config(work, qr_port, archive, [("destination", "MOVEDEST", dest_port)])
    dest = children.start(["storescp", "-aet", "MOVEDEST", "-od", moved, str(dest_port)], work, "movedest.log")
    qr = children.start(["dcmqrscp", "-c", config, str(qr_port)], work, "dcmqrscp.log")
    wait_listening(dest_port, dest)
    wait_listening(qr_port, qr)
    subprocess.run([os.path.join(source_dir, "tools", "make_archive.py"), os.path.join(work, "files"), "--store",
                    "127.0.0.1", str(qr_port), "ARCHIVE"], check=True, timeout=60, capture_output=True, env=ENV)
    study = "2.25.3390123456789012345.1"
    result = run([find, "127.0.0.1", str(qr_port), "12345", "FINDSCU", "ARCHIVE"], work, seconds=60, env=ENV)
    check(result.returncode == 0 and result.stdout == f"12345 20240102 {study}\nC-FIND status 0x0000 (success)\n",
          "find: the study of patient 12345 with its three keys", result.stdout + result.stderr)
    result = run([move, "127.0.0.1", str(qr_port), study, "MOVEDEST", "MOVESCU", "ARCHIVE"], work, seconds=60,
                 env=ENV)
    check(result.returncode == 0 and result.stdout.endswith("C-MOVE status 0x0000 (success)\n"),
          "move: the study moved", result.stdout + result.stderr)
    check(len(os.listdir(moved)) == 3, "move: its three instances arrived", os.listdir(moved))
    result = run([move, "127.0.0.1", str(qr_port), study, "NOSUCHAE", "MOVESCU", "ARCHIVE"], work, seconds=60,
                 env=ENV)
    check(result.returncode == 1 and result.stdout.startswith("C-MOVE status 0xa801"),
          "move: an unknown destination's status", result.stdout + result.stderr)

    # edit: the Patient Name changed, the rest kept.
    edited = os.path.join(work, "edited.dcm")
    result = run([edit, sample, "NEW^NAME", edited], work, seconds=30, env=ENV)
    check(result.returncode == 0 and result.stdout == "Patient Name was [SAMPLE^DEMO]\n", "edit: runs",
          result.stdout + result.stderr)
    (before, _), (after, _) = elements(sample), elements(edited)
    check([r for r in after if r[0] == "(0010,0010)"] == [("(0010,0010)", "PN", "[NEW^NAME]", "8")] and
          [r for r in before if r[0] != "(0010,0010)"] == [r for r in after if r[0] != "(0010,0010)"],
          "edit: the name changed, every other element kept", (before, after))
    stored = os.listdir(jpeg_dir)
    check(len(stored) == 1 and meta_syntax(os.path.join(jpeg_dir, stored[0])) == "JPEGBaseline",
          "store_scu: the JPEG file stored in its own syntax", stored)

    # storescu into store_scp, three files in one association, one of them JPEG.
    written = os.path.join(work, "written")
    os.mkdir(written)
    scp_port = free_port()
    scp = subprocess.Popen([store_scp, str(scp_port), written], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    children.procs.append(scp)
    check(wait_bound(scp_port, scp), "store_scp listens")
    sent = subprocess.run(["storescu", "-xy", "-R", "127.0.0.1", str(scp_port), sample, second, jpeg],
                          capture_output=True, text=True, timeout=60, env=ENV)
    check(sent.returncode == 0 and "E:" not in sent.stderr, "storescu sends three files", sent.stderr)
    try:
        out, err = scp.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        out, err = "", "store_scp did not end"
    check(scp.returncode == 0, "store_scp exits 0 after the release", f"{scp.returncode}\n{err}")
    check(out.count(": status 0x0000\n") == 3, "store_scp answers each C-STORE with success", out)
    for original in (sample, second, jpeg):
        uid = subprocess.run([PYTHON, "-c", "import pydicom, sys; print(pydicom.dcmread(sys.argv[1]).SOPInstanceUID)",
                              original], capture_output=True, text=True, timeout=30).stdout.strip()
        path = os.path.join(written, uid + ".dcm")
        name = os.path.basename(original)
        check(os.path.isfile(path), f"store_scp wrote {name} as <SOP Instance UID>.dcm", os.listdir(written))
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            head = f.read(132)
        check(head[:128] == bytes(128) and head[128:] == b"DICM", f"{name}: preamble and DICM")
        check(meta_syntax(path) == meta_syntax(original), f"{name}: the meta group names the syntax it came in",
              (meta_syntax(path), meta_syntax(original)))
        (want, _), (got, warnings) = elements(original), elements(path)
        check(want and want == got, f"{name}: every element as in the original",
              "\n".join(f"{a} | {b}" for a, b in zip(want, got) if a != b) or (len(want), len(got)))
        check("W:" not in warnings and "E:" not in warnings, f"{name}: dcmdump reads it cleanly", warnings)

    # echo_tls over TLS into storescp +tls with the environment's settings; without trust, the handshake's cause.
    echo = os.path.join(built, "echo_tls")
    certs = make_certs(source_dir, os.path.join(work, "certs"))
    tls_port = free_port()
    tls_scp = children.start(["storescp", "--ignore", *dcmtk_tls(certs, "server"), str(tls_port)], work, "tls.log")
    wait_listening(tls_port, tls_scp)
    for name, changes, status, line in [
            ("trusted", {}, 0, r"C-ECHO status 0x0000 \(.*\)\n"),
            ("untrusted", {"DICOM_TLS_CA": os.path.join(certs["ca.pem"] + ".none")}, 1,
             r"TLS settings: cannot read .*: No such file or directory\n"),
            ("system store", {"DICOM_TLS_CA": ""}, 1, r"TLS handshake with localhost port \d+ failed: the server's "
             r"certificate does not verify: .*\n")]:
        env = tls_env(certs, "client", **changes)
        done = subprocess.run([echo, "localhost", str(tls_port)], env=env, capture_output=True, text=True, timeout=60)
        out = done.stdout if status == 0 or "handshake" in line else done.stderr
        check(done.returncode == status and re.fullmatch(line, out) is not None, f"echo over TLS, {name}",
              (done.returncode, done.stdout, done.stderr))

sys.exit(finish())
