#!/usr/bin/python3
"""Every failure the tool meets gets one added line on standard error, after
the lines it always prints, and a run without failure gets none. One table of
situations against scripted peers on 127.0.0.1 and DCMTK tools; each row
checks the exit status, the fixed lines and the cause line. Waits are
bounded by DICOM_TIMEOUT=1."""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict(os.environ, TCP_NODELAY="1", DICOM_TIMEOUT="1")
USAGE = "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n"


def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def el(g, e, value): return struct.pack("<HHI", g, e, len(value)) + value
def item(t, body): return bytes([t, 0]) + u16(len(body)) + body
def pdu(t, body): return bytes([t, 0]) + u32(len(body)) + body


def command_set(*elements):
    body = b"".join(elements)
    return el(0, 0, struct.pack("<I", len(body))) + body


def us(v): return struct.pack("<H", v)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_pdu(conn):
    head = recv_exact(conn, 6)
    return head[0], recv_exact(conn, struct.unpack(">I", head[2:])[0])


def proposed_contexts(rq):
    """(id, abstract syntax) of each presentation context of an A-ASSOCIATE-RQ body."""
    out, at = [], 68
    while at + 4 <= len(rq):
        t, length = rq[at], struct.unpack(">H", rq[at + 2:at + 4])[0]
        body = rq[at + 4:at + 4 + length]
        if t == 0x20:
            abstract = body[8:8 + struct.unpack(">H", body[6:8])[0]]
            out.append((body[0], abstract))
        at += 4 + length
    return out


def acceptance(rq, result=0):
    items = item(0x10, b"1.2.840.10008.3.1.1.1")
    for cid, _ in proposed_contexts(rq):
        items += item(0x21, bytes([cid, 0, result, 0]) + item(0x40, b"1.2.840.10008.1.2"))
    items += item(0x50, item(0x51, u32(16384)) + item(0x52, b"1.2.3.4"))
    return pdu(2, u16(1) + u16(0) + rq[4:36] + bytes(32) + items)


def read_message(conn):
    """Collects PDVs until a command ends; returns (context id, command bytes), or None on a non-P-DATA PDU."""
    data = b""
    while True:
        t, body = read_pdu(conn)
        if t != 4:
            return None
        at = 0
        while at < len(body):
            length = struct.unpack(">I", body[at:at + 4])[0]
            cid, control = body[at + 4], body[at + 5]
            data += body[at + 6:at + 4 + length]
            at += 4 + length
            if control & 2:
                if control & 1:
                    return cid, data
                data = b""  # a data set: skip it


def pdata(cid, command):
    return pdu(4, u32(len(command) + 2) + bytes([cid, 3]) + command)


FIND_RSP_FAILED = command_set(el(0, 0x100, us(0x8020)), el(0, 0x120, us(3)), el(0, 0x800, us(0x0101)),
                              el(0, 0x900, us(0xC000)), el(0, 0x902, b"no such key "))
STORE_RSP_FULL = command_set(el(0, 0x100, us(0x8001)), el(0, 0x120, us(1)), el(0, 0x800, us(0x0101)),
                             el(0, 0x900, us(0xA700)))


def move_rsp(status, remaining, completed, failed):
    return command_set(el(0, 0x100, us(0x8021)), el(0, 0x120, us(5)), el(0, 0x800, us(0x0101)),
                       el(0, 0x900, us(status)), el(0, 0x1020, us(remaining)), el(0, 0x1021, us(completed)),
                       el(0, 0x1022, us(failed)), el(0, 0x1023, us(0)))


class ScriptedPeer:
    """Accepts one connection on a free port and plays one script on it."""

    def __init__(self, script):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]
        self.script = script
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            try:
                self.script(conn)
                time.sleep(0.2)
            except (OSError, EOFError):
                pass
        self.sock.close()

    def join(self):
        self.thread.join(15)


def after_association(then):
    def script(conn):
        _, rq = read_pdu(conn)
        conn.sendall(acceptance(rq))
        then(conn)
    return script


def respond(answer):
    def then(conn):
        message = read_message(conn)
        if message:
            for reply in answer:
                conn.sendall(pdata(message[0], reply))
            read_pdu(conn)  # the release request
            conn.sendall(pdu(6, bytes(4)))
    return then


def reject(result, source, reason):
    def script(conn):
        read_pdu(conn)
        conn.sendall(pdu(3, bytes([0, result, source, reason])))
    return script


def refuse_contexts(conn):
    _, rq = read_pdu(conn)
    conn.sendall(acceptance(rq, result=3))


def abort_after_request(conn):
    read_message(conn)
    conn.sendall(pdu(7, bytes([0, 0, 0, 0])))


def silent(conn):
    time.sleep(3)


def run_tool(args, env=ENV, seconds=30, stdin=None):
    start = time.monotonic()
    proc = subprocess.run([tool] + args, cwd=source_dir, capture_output=True, text=True, timeout=seconds, env=env)
    return proc, time.monotonic() - start


def added_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("dicom: ")]


def row(name, args, status, fixed, cause, peer=None, bounded=None):
    """Runs one row: exit status, the fixed stderr lines in order, then exactly the one cause line
    (a regular expression; None for a run that must add nothing)."""
    run, took = run_tool(args)
    if peer:
        peer.join()
    check(run.returncode == status, f"{name}: exit status {status}", (run.returncode, run.stderr))
    others = [line for line in run.stderr.splitlines() if not line.startswith("dicom: ")]
    check(others == fixed, f"{name}: fixed lines unchanged", run.stderr)
    added = added_lines(run.stderr)
    if cause is None:
        check(added == [], f"{name}: no cause line", run.stderr)
    else:
        check(len(added) == 1 and re.fullmatch(cause, added[0]), f"{name}: the cause line", run.stderr)
        check(run.stderr.endswith(added[0] + "\n") if added else False, f"{name}: the cause comes last", run.stderr)
    if bounded:
        check(took < bounded, f"{name}: the wait is bounded", took)
    return run


def closed_port():
    return str(free_port())


def main():
    work = tempfile.mkdtemp()
    try:
        sample = os.path.join(work, "sample.dcm")
        subprocess.run(["/usr/bin/python3", os.path.join(source_dir, "tools", "make_sample.py"), sample, "64"],
                       check=True, timeout=60)
        echo_lines = ["Sending CEcho-RQ 1", "Waiting for CEcho-RSP"]

        # Connecting.
        port = closed_port()
        row("echo, closed port", ["127.0.0.1", port], 0, ["AAssociateRJ: 1, 3, 1"],
            rf"dicom: cannot connect to 127\.0\.0\.1 port {port}: Connection refused")
        with socket.socket() as mute:  # accepts TCP (the backlog) and never answers
            mute.bind(("127.0.0.1", 0))
            mute.listen(4)
            p = mute.getsockname()[1]
            row("echo, silent port", ["127.0.0.1", str(p)], 0, ["AAssociateRJ: 1, 3, 1"],
                rf"dicom: no answer from 127\.0\.0\.1 port {p} within 1 s \(waiting for A-ASSOCIATE-AC\)", bounded=10)
        with socket.socket() as full, socket.socket() as pending:  # a full backlog drops further SYNs
            full.bind(("127.0.0.1", 0))
            full.listen(0)
            p = full.getsockname()[1]
            pending.connect(("127.0.0.1", p))
            row("echo, connecting times out", ["127.0.0.1", str(p)], 0, ["AAssociateRJ: 1, 3, 1"],
                rf"dicom: cannot connect to 127\.0\.0\.1 port {p}: no connection within 1 s", bounded=10)
        peer = ScriptedPeer(reject(1, 1, 7))
        row("echo, called title rejected", ["-r:ARCHIVE", "127.0.0.1", str(peer.port)], 0, ["AAssociateRJ: 1, 1, 7"],
            rf"dicom: association rejected by 127\.0\.0\.1 port {peer.port}: permanent; called AE title not "
            r"recognised \(result 1, source 1, reason 7\)", peer)
        peer = ScriptedPeer(reject(2, 3, 1))
        row("find, transient rejection", ["-f", "127.0.0.1", str(peer.port), "PATIENT", "1"], 0,
            ["AAssociateRJ: 2, 3, 1"], r"dicom: association rejected by .*: transient; temporary congestion "
            r"\(result 2, source 3, reason 1\)", peer)
        peer = ScriptedPeer(refuse_contexts)
        row("echo, no context accepted", ["127.0.0.1", str(peer.port)], 0, ["AAssociateRJ: 1, 3, 1"],
            rf"dicom: no presentation context accepted by 127\.0\.0\.1 port {peer.port}: 1\.2\.840\.10008\.1\.1 "
            r"abstract syntax not supported \(result 3\)", peer)

        # During the association.
        peer = ScriptedPeer(after_association(abort_after_request))
        row("echo, peer aborts", ["127.0.0.1", str(peer.port)], 0, echo_lines,
            rf"dicom: association aborted by 127\.0\.0\.1 port {peer.port} \(waiting for C-ECHO-RSP\): service "
            r"user; reason not significant \(source 0, reason 0\)", peer)
        peer = ScriptedPeer(after_association(abort_after_request))
        row("find, peer aborts", ["-f", "127.0.0.1", str(peer.port), "PATIENT", "1"], 0, [],
            r"dicom: association aborted by .* \(waiting for C-FIND-RSP\): service user; .*", peer)
        peer = ScriptedPeer(after_association(silent))
        row("echo, no response", ["127.0.0.1", str(peer.port)], 0, echo_lines,
            rf"dicom: no answer from 127\.0\.0\.1 port {peer.port} within 1 s \(waiting for C-ECHO-RSP\)", peer,
            bounded=10)
        peer = ScriptedPeer(after_association(lambda conn: read_message(conn)))
        row("echo, peer closes", ["127.0.0.1", str(peer.port)], 0, echo_lines,
            rf"dicom: connection closed by 127\.0\.0\.1 port {peer.port} \(waiting for C-ECHO-RSP\)", peer)
        peer = ScriptedPeer(after_association(respond([FIND_RSP_FAILED])))
        row("find, failure status", ["-f", "127.0.0.1", str(peer.port), "PATIENT", "1"], 1, [],
            r"dicom: C-FIND failed: status 0xc000 \(unable to process\): no such key", peer)
        peer = ScriptedPeer(after_association(respond([move_rsp(0xFF00, 1, 1, 0), move_rsp(0x0000, 0, 2, 1)])))
        row("move, counts at the end", ["-m", "-l:DEST", "127.0.0.1", str(peer.port), "PATIENT", "1"], 1,
            ["C-Move-Rsp: (1) Images sent/ (1) Image to go", "C-Move 1 Complete"],
            r"dicom: C-MOVE complete: 2 completed, 1 failed, 0 warning", peer)
        peer = ScriptedPeer(after_association(respond([move_rsp(0xFF00, 1, 1, 0), command_set(
            el(0, 0x100, us(0x8021)), el(0, 0x800, us(0x0101)), el(0, 0x900, us(0xA801)))])))
        row("move, destination unknown", ["-m", "-l:DEST", "127.0.0.1", str(peer.port), "PATIENT", "1"], 0,
            ["C-Move-Rsp: (1) Images sent/ (1) Image to go", "Remote DICOM Error code a801 (43009)"],
            r"dicom: C-MOVE failed: status 0xa801 \(move destination unknown\); 1 completed, 0 failed, 0 warning",
            peer)

        # The sender.
        port = closed_port()
        row("-t, closed port", ["-t", sample, "127.0.0.1", port], 1, ["failed to connect"],
            rf"dicom: cannot connect to 127\.0\.0\.1 port {port}: Connection refused")
        peer = ScriptedPeer(refuse_contexts)
        row("-t, SOP class refused", ["-t", sample, "127.0.0.1", str(peer.port)], 1, ["failed to connect"],
            r"dicom: no presentation context accepted by .*: 1\.2\.840\.10008\.5\.1\.4\.1\.1\.7 abstract syntax "
            r"not supported \(result 3\)", peer)
        peer = ScriptedPeer(reject(1, 1, 7))
        row("-t, title \"called\" refused", ["-t", sample, "127.0.0.1", str(peer.port)], 1, ["failed to connect"],
            r"dicom: association rejected by .*: permanent; called AE title not recognised "
            r"\(result 1, source 1, reason 7\)", peer)
        peer = ScriptedPeer(after_association(respond([STORE_RSP_FULL])))
        row("-t, out of resources", ["-t", sample, "127.0.0.1", str(peer.port)], 1, ["failed to send DICOM image"],
            r"dicom: C-STORE failed: status 0xa700 \(out of resources\)", peer)
        row("-t, calling title too long", ["-t", sample, "127.0.0.1", closed_port(), "A" * 17], 1, [],
            r"dicom: the send entry's calling AE title \"A{17}\" is longer than 16 characters")

        # Servers and the gateway on a port another process holds.
        with socket.socket() as held:
            held.bind(("0.0.0.0", 0))
            held.listen(1)
            p = str(held.getsockname()[1])
            in_use = rf"dicom: cannot listen on port {p}: Address already in use"
            row("-sc, port in use", ["-sc", p], 16, [], in_use)
            row("-se -1, port in use", ["-se", "-1", p], 0, [], in_use)
            run = row("-fe, port in use", ["-fe", p, "127.0.0.1", closed_port()], 1, [], in_use)
            check(run.stdout == "failed to listen\n", "-fe, port in use: its own line on stdout", run.stdout)
            # The looping store server retries for ever; it tells the cause once.
            proc = subprocess.Popen([tool, "-ss", p], cwd=source_dir, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=ENV)
            time.sleep(2.5)
            proc.kill()
            _, err = proc.communicate(timeout=10)
            check(err.splitlines() == [in_use.replace("\\", "")], "-ss, port in use: told once", err)

        # Per association, servers tell an abnormal end with the peer's address and titles.
        with Children() as children:
            p = free_port()
            server = subprocess.Popen([tool, "-sc", "-1", str(p)], cwd=source_dir, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, env=ENV)
            children.procs.append(server)
            for _ in range(200):
                try:
                    conn = socket.create_connection(("127.0.0.1", p), timeout=5)
                    break
                except OSError:
                    time.sleep(0.05)
            with conn:
                rq = pdu(1, u16(1) + u16(0) + b"STORE-SCP".ljust(16) + b"MODALITY".ljust(16) + bytes(32) +
                         item(0x10, b"1.2.840.10008.3.1.1.1") +
                         item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") +
                              item(0x40, b"1.2.840.10008.1.2")) + item(0x50, item(0x51, u32(16384))))
                conn.sendall(rq)
                read_pdu(conn)
                start = time.monotonic()
                out, err = server.communicate(timeout=15)
            check(time.monotonic() - start < 10, "-sc -1, silent peer: the wait is bounded")
            check(out == "DICOM ERROR Connected by address: 0100007f\n", "-sc -1: the accept notice ends its line", out)
            check(re.fullmatch(r"dicom: association from 127\.0\.0\.1 port \d+ \(MODALITY calling STORE-SCP\): no "
                               r"answer within 1 s \(waiting for a request\)\n", err), "-sc -1, silent peer: cause",
                  err)

            # The gateway: the remote refuses the connection; DCMTK's echoscu is the caller.
            p, remote = free_port(), closed_port()
            gateway = children.start([tool, "-fe", str(p), "127.0.0.1", remote], work, "gateway.log")
            wait_listening(p, gateway)
            subprocess.run(["echoscu", "-to", "5", "-aet", "MODALITY", "-aec", "ARCHIVE", "127.0.0.1", str(p)],
                           env=ENV, capture_output=True, timeout=30)
            time.sleep(0.5)
            children.stop(gateway)
            with open(os.path.join(work, "gateway.log")) as f:
                log = f.read()
            check(re.search(rf"^dicom: association from 127\.0\.0\.1 port \d+ \(MODALITY calling ARCHIVE\): remote: "
                            rf"cannot connect to 127\.0\.0\.1 port {remote}: Connection refused$", log, re.M),
                  "gateway, remote refuses: cause", log)

            # A looping store server keeps each accept notice on its own line; a clean store adds nothing.
            p = free_port()
            server = children.start([tool, "-ss", str(p)], work, "ss.log")
            wait_listening(p, server)
            for _ in range(2):
                subprocess.run(["storescu", "127.0.0.1", str(p), sample], env=ENV, capture_output=True, timeout=30)
            time.sleep(0.5)
            children.stop(server)
            with open(os.path.join(work, "ss.log")) as f:
                log = f.read()
            check(log.count("DICOM ERROR Connected by address: 0100007f\n") >= 3 and "dicom:" not in log,
                  "-ss: one notice per line, nothing added for clean stores", log)

            # Successful runs add nothing: echo and -t into storescp.
            p = free_port()
            scp = children.start(["storescp", "-d", "--fork", str(p)], work, "storescp.log")
            wait_listening(p, scp)
            run, _ = run_tool(["127.0.0.1", str(p)])
            check(run.returncode == 1 and added_lines(run.stderr) == [], "echo into storescp: no cause line",
                  run.stderr)
            run, _ = run_tool(["-t", sample, "127.0.0.1", str(p), "MYCALLER", "MYARCHIVE"])
            check(run.returncode == 1 and run.stderr == "", "-t into storescp: nothing printed", run.stderr)
            run, _ = run_tool(["-t", sample, "127.0.0.1", str(p), "ONLYCALLING"])
            time.sleep(0.5)
            children.stop(scp)
            with open(os.path.join(work, "storescp.log")) as f:
                log = f.read()
            titles = re.findall(r"Calling Application Name: *(\S+)\s*\n.*?Called Application Name: *(\S+)", log)
            check(("MYCALLER", "MYARCHIVE") in titles, "-t: the titles given reach storescp", titles or log)
            check(("ONLYCALLING", "called") in titles, "-t: a calling title alone keeps \"called\"", titles)

        # The viewer says why a file is not read.
        deflated = os.path.join(work, "deflated.dcm")
        subprocess.run(["/usr/bin/python3", "-c", """
import sys
from pydicom import dcmread
from pydicom.uid import DeflatedExplicitVRLittleEndian
ds = dcmread(sys.argv[1])
ds.file_meta.TransferSyntaxUID = DeflatedExplicitVRLittleEndian
ds.save_as(sys.argv[2], write_like_original=False)
""", sample, deflated], check=True, timeout=60)
        row("-v, deflated file", ["-v", deflated], 0, [f"Error loading filename: {deflated}"],
            rf"dicom: cannot read {re.escape(deflated)}: transfer syntax 1\.2\.840\.10008\.1\.2\.1\.99 \(Deflated "
            r"Explicit VR Little Endian\) is not read")
        row("-v, directory", ["-v", work], 0, [f"Error loading filename: {work}"],
            rf"dicom: cannot read {re.escape(work)}: a directory")

        # Titles and entries.
        # A title of 17 to 19 characters is taken and told, before the run says anything.
        run, _ = run_tool(["-l:ABCDEFGHIJKLMNOPQ", "127.0.0.1", closed_port()])
        check(run.returncode == 0 and run.stderr.splitlines()[:2] == [
            'dicom: calling AE title "ABCDEFGHIJKLMNOPQ" is longer than 16 characters; "ABCDEFGHIJKLMNOP" goes on '
            'the wire', "AAssociateRJ: 1, 3, 1"], "-l: of 17 characters: the warning", run.stderr)

        # A host that does not resolve, where no name lookup can leave the machine.
        if shutil.which("unshare") and subprocess.run(["unshare", "--net", "-r", "true"],
                                                      capture_output=True).returncode == 0:
            run = subprocess.run(["unshare", "--net", "-r", tool, "no.such.host.invalid", "104"], cwd=source_dir,
                                 capture_output=True, text=True, timeout=30, env=ENV)
            check(run.returncode == 0 and run.stderr.splitlines()[:1] == ["AAssociateRJ: 1, 3, 1"] and
                  re.fullmatch(r"dicom: cannot resolve host no\.such\.host\.invalid: .+", run.stderr.splitlines()[-1]),
                  "unresolvable host: cause", run.stderr)
            run = subprocess.run(["unshare", "--net", "-r", tool, "-fe", "11160"], cwd=source_dir,
                                 capture_output=True, text=True, timeout=30, env=ENV)
            check(run.stderr.splitlines()[:1] == ["dicom: -fe is the forwarding entry only with LISTENPORT REMOTEHOST "
                                                  "REMOTEPORT [VERBOSITY [RETURNVERBOSITY]] after it"],
                  "-fe with one word: what the entry takes", run.stderr)
        else:
            print("unshare --net is not available: the unresolvable host rows are skipped")

        # --help, --version and DICOM_TIMEOUT.
        run, _ = run_tool(["--help"])
        check(run.returncode == 0 and run.stderr == "" and all(w in run.stdout for w in (
            "-t FILE|DIR HOST PORT [CALLING [CALLED]]", "-se", "-ss", "-sc", "-fL", "-v FILE", "-f ", "-m ",
            "DICOM_TIMEOUT", "DICOM_DICTIONARY", "DICOM_MOVE_DESTINATION", "DICOM_STORE_DIR", "Exit statuses")), "--help", run.stdout)
        run, _ = run_tool(["--version"])
        check(run.returncode == 0 and re.fullmatch(r"dicom \d+\.\d+\.\d+\n", run.stdout), "--version", run.stdout)
        run, _ = run_tool(["--verbose"])
        check(run.returncode == 1 and run.stderr == "unknown option: -\n" + USAGE, "--verbose stays unknown",
              run.stderr)
        for value in ["0", "86401", "-1", "+5", " 5", "5 ", "1.5", "5s", "abc", "99999999999999999999"]:
            run, _ = run_tool(["127.0.0.1", closed_port()], env=dict(ENV, DICOM_TIMEOUT=value))
            check(run.returncode == 1 and run.stdout == "" and len(run.stderr.splitlines()) == 1 and
                  run.stderr.startswith("dicom: DICOM_TIMEOUT takes whole seconds from 1 to 86400"),
                  f"DICOM_TIMEOUT={value!r} refused", run.stderr)
        for value in ["", "86400", "0007"]:
            port = closed_port()
            run, _ = run_tool(["127.0.0.1", port], env=dict(ENV, DICOM_TIMEOUT=value))
            check(run.returncode == 0 and "DICOM_TIMEOUT" not in run.stderr, f"DICOM_TIMEOUT={value!r} taken",
                  run.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


sys.exit(main())
