#!/usr/bin/python3
"""The gateway as a transparent relay between DCMTK peers and scripted
remotes: each request on its own class's context (CT, MR and a presentation
state in one storescu association through -fe and -ff into storescp -d),
releases relayed, a class the remote refused answered 0x0122 by the gateway,
the remote's failure (down, rejecting, aborting) told to storescu and dicom -t
in the response, warnings and pending 0xFF01 relayed as success and pending,
and a remote that dies mid data set answered to the sender with an A-ABORT."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, wait_listening  # noqa: E402
import socket  # noqa: E402
import struct  # noqa: E402
from scripted_remote import (RawSender, ScriptedRemote, associate_request, command_set, element, pdata,  # noqa: E402
                             read_pdu, us)

import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ROOT = "2.25.5528876543210987654"  # UUID-derived root, test UIDs only
CT, MR = "1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.4"
GSPS = "1.2.840.10008.5.1.4.1.1.11.1"
os.environ["TCP_NODELAY"] = "1"


def write_file(path, sop, number, pixels=0):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop
    meta.MediaStorageSOPInstanceUID = f"{ROOT}.{number}"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = sop
    ds.SOPInstanceUID = f"{ROOT}.{number}"
    ds.StudyInstanceUID = f"{ROOT}.100"
    ds.SeriesInstanceUID = f"{ROOT}.100.{number}"
    ds.PatientName = "REL^AY"
    ds.PatientID = "4711"
    ds.Modality = {CT: "CT", MR: "MR"}.get(sop, "PR")
    if pixels:
        ds.Rows, ds.Columns = pixels, pixels
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        ds.PixelData = bytes(i % 251 for i in range(pixels * pixels * 2))
    pydicom.dcmwrite(path, ds, write_like_original=False)
    return path


def start_gateway(children, work, letter, remote_port, log):
    port = free_port()
    out = open(os.path.join(work, log + ".out"), "wb")
    err = open(os.path.join(work, log + ".err"), "wb")
    proc = subprocess.Popen([tool, "-f" + letter, str(port), "127.0.0.1", str(remote_port), "0"], cwd=source_dir,
                            stdout=out, stderr=err)
    out.close()
    err.close()
    children.procs.append(proc)
    wait_listening(port, proc)
    return port, proc


def read(work, name):
    with open(os.path.join(work, name), errors="replace") as f:
        return f.read()


def storescu(port, files, *options):
    return subprocess.run(["storescu", "-d", "-xi", *options, "127.0.0.1", str(port)] + files,
                          capture_output=True, text=True, timeout=90)


def stores_and_contexts(log):
    """storescp -d: accepted context id -> abstract syntax name, and each store's (context id, class name)."""
    accepted = dict(re.findall(r"Context ID:\s+(\d+) \(Accepted\)\nD:\s+Abstract Syntax: =(\S+)", log))
    stores = re.findall(r"Presentation Context ID\s+: (\d+)\n(?:D: .*\n)?D: Affected SOP Class UID\s+: (\S+)", log)
    return accepted, stores


def stopped_gateway_err(children, proc, work, log):
    children.stop(proc)
    return read(work, log + ".err")


with tempfile.TemporaryDirectory() as work, Children() as children:
    files = [write_file(os.path.join(work, n + ".dcm"), sop, i) for i, (n, sop) in
             enumerate([("ct", CT), ("mr", MR), ("ps", GSPS)], 1)]

    # 1. Three classes in one association: each on its own class's context, each stored with its class, released.
    for letter in "ef":
        received = os.path.join(work, "rx" + letter)
        os.mkdir(received)
        scp_port = free_port()
        scp = children.start(["storescp", "-d", "-od", received, str(scp_port)], work, f"scp{letter}.log")
        wait_listening(scp_port, scp)
        gw_port, gw = start_gateway(children, work, letter, scp_port, "classes" + letter)
        run = storescu(gw_port, files)
        check(run.returncode == 0, f"-f{letter} classes: storescu succeeds", run.stderr[-2000:])
        children.stop(gw)
        children.stop(scp)
        log = read(work, f"scp{letter}.log")
        accepted, stores = stores_and_contexts(log)
        names = [name for _, name in stores]
        check(names == ["CTImageStorage", "MRImageStorage", "GrayscaleSoftcopyPresentationStateStorage"],
              f"-f{letter} classes: three stores with their classes", stores)
        check(all(accepted.get(cid) == name for cid, name in stores),
              f"-f{letter} classes: each on its own class's context", (stores, {c: accepted.get(c) for c, _ in stores}))
        check(sorted(n.split(".")[0] for n in os.listdir(received)) == ["CT", "MR", "PSg"],
              f"-f{letter} classes: each stored with its class", os.listdir(received))
        check("Association Release" in log and "Aborted" not in log, f"-f{letter} classes: storescp logs a release",
              log[-1500:])

    # 2. A remote that accepts CT and refuses MR: CT stored, MR answered 0x0122 by the gateway, both released.
    remote = ScriptedRemote(lambda command, data, syntax: [(0x0000, None)], refuse=[MR])
    gw_port, gw = start_gateway(children, work, "e", remote.port, "refuse")
    run = storescu(gw_port, files[:2], "-R")
    remote.join()
    requests = [e for e in remote.events if isinstance(e, tuple)]
    check([r[2] for r in requests] == [CT], "refused class: only the CT reached the remote", remote.events)
    check(remote.events[-1:] == ["released"], "refused class: the remote association is released", remote.events)
    comment = f"remote 127.0.0.1:{remote.port}: abstract syntax not supported"
    check(re.search(r"DIMSE Status\s+: 0x0122", run.stderr) and comment in run.stderr,
          "refused class: storescu shows 0x0122 and the gateway's comment", run.stderr[-3000:])
    check("Releasing Association" in run.stderr, "refused class: storescu releases normally", run.stderr[-1000:])
    check(stopped_gateway_err(children, gw, work, "refuse") == "Forwarding CSTORE-RQ 1\n",
          "refused class: one request forwarded, nothing else said", read(work, "refuse.err"))

    # 3. The remote's failure reaches the sender: down, rejecting the called title, aborting.
    archive = os.path.join(work, "archive")
    os.mkdir(archive)
    qr_port = free_port()
    qr = children.start(["dcmqrscp", "-c", dcmqrscp_config(work, qr_port, archive, []), str(qr_port)], work,
                        "dcmqrscp.log")
    wait_listening(qr_port, qr)
    aborting = ScriptedRemote(lambda command, data, syntax: "abort")
    down = free_port()
    cases = [("down", down, "STORESCP", f"remote 127.0.0.1:{down} cannot connect: Connection refused"),
             ("rejects", qr_port, "NOBODY", f"remote 127.0.0.1:{qr_port} rejected: called AE title not recognised"),
             ("aborts", aborting.port, "STORESCP", f"remote 127.0.0.1:{aborting.port} aborted: service user; reason"
                                                   " not significant"[:64 - len(f"remote 127.0.0.1:{aborting.port} ")])]
    for name, remote_port, called, comment in cases:
        comment = comment[:64]
        gw_port, gw = start_gateway(children, work, "e", remote_port, "fail_" + name)
        run = storescu(gw_port, files[:1], "-aec", called)
        check(re.search(r"DIMSE Status\s+: 0xa700", run.stderr) and comment in run.stderr,
              f"remote {name}: storescu shows 0xa700 and the comment", run.stderr[-3000:])
        if name != "aborts":
            sent = subprocess.run([tool, "-t", files[0], "127.0.0.1", str(gw_port), "DICOM", called],
                                  cwd=source_dir, capture_output=True, text=True, timeout=60)
            check(f"C-STORE failed: status 0xa700 (out of resources): {comment}" in sent.stderr,
                  f"remote {name}: dicom -t prints the status line", sent.stderr)
        err = stopped_gateway_err(children, gw, work, "fail_" + name)
        check(err.count("dicom: association from 127.0.0.1") >= 1, f"remote {name}: the gateway's cause line stays",
              err)
    aborting.join()

    # 4. Warnings end a request as success does; pending 0xFF01 is relayed with its identifier.
    statuses = iter([0xB000, 0xB007, 0x0000])
    warning = ScriptedRemote(lambda command, data, syntax: [(next(statuses), None)])
    gw_port, gw = start_gateway(children, work, "e", warning.port, "warn")
    run = storescu(gw_port, files)
    warning.join()
    check(len([e for e in warning.events if isinstance(e, tuple)]) == 3 and warning.events[-1] == "released",
          "warnings: all three files reach the remote, then a release", warning.events)
    check(re.findall(r"DIMSE Status\s+: (0x\w+)", run.stderr) == ["0xb000", "0xb007", "0x0000"],
          "warnings: storescu gets each status", run.stderr[-3000:])
    children.stop(gw)
    match = element(0x0008, 0x0052, b"STUDY ") + element(0x0020, 0x000D, f"{ROOT}.100".encode())
    finder = ScriptedRemote(lambda command, data, syntax: [(0xFF01, match), (0x0000, None)])
    gw_port, gw = start_gateway(children, work, "e", finder.port, "find")
    run = subprocess.run(["findscu", "-v", "-S", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID",
                          "127.0.0.1", str(gw_port)], capture_output=True, text=True, timeout=60)
    finder.join()
    check(run.returncode == 0 and f"{ROOT}.100" in run.stderr and "Received Final Find Response (Success)" in run.stderr,
          "pending 0xFF01: findscu gets the identifier and the final response", run.stderr[-3000:])
    check(finder.events[-1:] == ["released"], "pending 0xFF01: the remote is released", finder.events)
    children.stop(gw)

    # 5. The remote dies in the middle of a data set: the sender gets an A-ABORT from the service
    #    provider, the gateway prints one cause line.
    dying = ScriptedRemote(lambda command, data, syntax: [(0, None)], cut_after=100000)
    gw_port, gw = start_gateway(children, work, "e", dying.port, "dies")
    got = []
    with socket.create_connection(("127.0.0.1", gw_port), timeout=30) as sender:
        sender.sendall(associate_request("ARCHIVE", "MODALITY", [CT]))
        got.append(read_pdu(sender)[0])
        store = command_set([(0x0002, CT.encode()), (0x0100, us(1)), (0x0110, us(1)), (0x0700, us(0)),
                             (0x0800, us(0)), (0x1000, f"{ROOT}.9".encode())])
        sender.sendall(pdata(1, 3, store))
        value = element(0x7FE0, 0x0010, bytes(4000))
        try:
            for i in range(100):  # 400 KB of data set in PDVs of 4 KB
                sender.sendall(pdata(1, 2 if i == 99 else 0, value))
        except OSError:
            pass
        kind, body = read_pdu(sender)
        got.append((kind, body[2:4] if kind == 7 else b""))
    dying.join()
    check("cut" in dying.events, "dies: the remote cut the data set", dying.events)
    check(got == [2, (7, bytes([2, 0]))], "dies: the sender gets an A-ABORT, source 2", got)
    err = stopped_gateway_err(children, gw, work, "dies")
    check(err.startswith("Forwarding CSTORE-RQ 1\n") and err.count("dicom: ") == 1 and "remote: " in err,
          "dies: one cause line naming the remote", err)

    # 6. One verdict whichever path relays: each data set at verbosity 0 (streamed) and 4 (read whole) gets
    #    the sender the same answer and the remote the same stored data set (or none).
    def tag(group, elem, length):
        return struct.pack("<HHI", group, elem, length)
    name, pid = element(0x0010, 0x0010, b"DOE^J "), element(0x0010, 0x0020, b"4711")
    item, item_end, seq_end = tag(0xFFFE, 0xE000, 0xFFFFFFFF), tag(0xFFFE, 0xE00D, 0), tag(0xFFFE, 0xE0DD, 0)
    ref = element(0x0008, 0x1150, b"1.2")
    sq, one = tag(0x0008, 0x1115, 0xFFFFFFFF), item + ref + item_end
    verdicts = [
        # name, data set, context of its PDV, what the sender gets, what the remote stores
        ("plain", name + pid, 1, ("status", 0), [name + pid]),
        ("stray sequence delimiter between name and ID", name + seq_end + pid, 1, ("abort", 0), []),
        ("group length of undefined length", tag(0x0008, 0, 0xFFFFFFFF) + item + ref + item_end + seq_end + pid, 1,
         ("status", 0), [pid]),
        ("meta element of undefined length", tag(0x0002, 0x1000, 0xFFFFFFFF) + item + ref + item_end + seq_end + pid,
         1, ("status", 0), [pid]),
        ("data set on a context never proposed", name + pid, 3, ("abort", 0), []),
        ("only a group length: one empty last fragment", element(0x0010, 0, struct.pack("<I", 0)), 1, ("status", 0),
         [b""]),
        # the sequence grammar a message is decoded with (storescp aborts on each of these four too)
        ("element between the items of a sequence", sq + one + element(0x0008, 0x1155, b"1.3") + one + seq_end + pid,
         1, ("abort", 0), []),
        ("item delimiter closing a sequence", sq + one + item_end + pid, 1, ("abort", 0), []),
        ("sequence delimiter closing an item", sq + item + ref + seq_end + pid, 1, ("abort", 0), []),
        ("item inside an item", sq + item + one + item_end + seq_end + pid, 1, ("abort", 0), []),
        ("defined-length item holding a group length", sq + tag(0xFFFE, 0xE000, 12 + len(ref)) +
         element(0x0008, 0, struct.pack("<I", len(ref))) + ref + seq_end + pid, 1, ("status", 0),
         [sq + one + seq_end + pid]),
    ]
    store = command_set([(0x0002, CT.encode()), (0x0100, us(1)), (0x0110, us(1)), (0x0700, us(0)), (0x0800, us(0)),
                         (0x1000, f"{ROOT}.7".encode())])
    for name_, data_set, context, answer, stored in verdicts:
        for verbosity in ["0", "4"]:
            datasets = []
            remote = ScriptedRemote(lambda command, data, syntax: (datasets.append(data), [(0, None)])[1], seconds=20)
            port = free_port()
            gw = subprocess.Popen([tool, "-fe", str(port), "127.0.0.1", str(remote.port), verbosity], cwd=source_dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            children.procs.append(gw)
            wait_listening(port, gw)
            sender = RawSender(port, [CT])
            sender.send(1, 3, store)
            sender.send(context, 2, data_set)
            got = sender.answer()
            sender.close()
            remote.join()
            children.stop(gw)
            check(got == answer and datasets == stored, f"verdict {name_} at verbosity {verbosity}",
                  (got, datasets))

sys.exit(finish())
