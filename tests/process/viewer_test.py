#!/usr/bin/python3
"""The viewer (-v) of the real tool: exact listings of small hand-made files,
byte for byte, and the files it must refuse without stopping.

Run as: viewer_test.py <path-of-dicom> <source-dir>
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

EXPLICIT_LE = b"1.2.840.10008.1.2.1\0"
EXPLICIT_BE = b"1.2.840.10008.1.2.2\0"


def short(g, e, vr, value, order="<"):
    return struct.pack(order + "HH", g, e) + vr + struct.pack(order + "H", len(value)) + value


def long_form(g, e, vr, length, order="<"):
    return struct.pack(order + "HH", g, e) + vr + b"\0\0" + struct.pack(order + "I", length)


def implicit(g, e, value):
    return struct.pack("<HHI", g, e, len(value)) + value


def tag(g, e, length, order="<"):
    return struct.pack(order + "HHI", g, e, length)


def meta(syntax):
    group = long_form(2, 1, b"OB", 2) + b"\0\1" + short(2, 0x10, b"UI", syntax)
    return short(2, 0, b"UL", struct.pack("<I", len(group))) + group


PREAMBLE = b"\0" * 128 + b"DICM"

# Library reports printed while a file loads come before its banner.
REPORTS = {"fragments.dcm": "DICOM ERROR Odd VR length: 00000003; attempted to fix\n"
                            "DICOM ERROR In image data: fffee000\n"}

# (name, file bytes, expected listing after the banner)
FILES = [
    ("preamble.dcm",
     PREAMBLE + meta(EXPLICIT_LE) + short(8, 0x60, b"CS", b"OT") + short(0x10, 0x10, b"PN", b"Doe^John")
     + short(0x28, 0x10, b"US", struct.pack("<H", 512)) + short(0x28, 0x30, b"DS", b""),
     "(0002, 0000, 04, UL, FileMetaInformationGroupLength) 38 \n"
     "(0002, 0001, 02, OB, FileMetaInformationVersion) 00 01 \n"
     "(0002, 0010, 20, UI, TransferSyntaxUID) \"1.2.840.10008.1.2.1\"\n"
     "(0008, 0000, 04, UL, GroupLength) 10 \n"
     "(0008, 0060, 02, CS, Modality) \"OT\"\n"
     "(0010, 0000, 04, UL, GroupLength) 16 \n"
     "(0010, 0010, 08, PN, PatientName) \"Doe^John\"\n"
     "(0028, 0000, 04, UL, GroupLength) 18 \n"
     "(0028, 0010, 02, US, Rows) 512 \n"
     "(0028, 0030, 00, DS, PixelSpacing) (null)\n"),
    ("bare_implicit.dcm",
     implicit(8, 0x60, b"MR") + implicit(0x18, 0x1063, b"12.5") + implicit(0x20, 0x9165, struct.pack("<HH", 0x18, 0x1063))
     + implicit(0x28, 0x10, struct.pack("<H", 256)) + implicit(0x28, 0x1052, b"-1024 "),
     "(0008, 0000, 04, UL, GroupLength) 10 \n"
     "(0008, 0060, 02, CS, Modality) \"MR\"\n"
     "(0018, 0000, 04, UL, GroupLength) 12 \n"
     "(0018, 1063, 04, DS, FrameTime) \"12.5\"\n"
     "(0020, 0000, 04, UL, GroupLength) 12 \n"
     "(0020, 9165, 04, AT, DimensionIndexPointer) (0018, 1063) \n"
     "(0028, 0000, 04, UL, GroupLength) 24 \n"
     "(0028, 0010, 02, US, Rows) 256 \n"
     "(0028, 1052, 06, DS, RescaleIntercept) \"-1024 \"\n"),
    ("bare_explicit.dcm",
     short(8, 0x60, b"CS", b"CT") + short(0x18, 0x9219, b"SS", struct.pack("<hh", -2, 300))
     + short(0x20, 0x9128, b"UL", struct.pack("<II", 70000, 4294967295))
     + short(0x28, 0x10, b"US", struct.pack("<H", 64)),
     "(0008, 0000, 04, UL, GroupLength) 10 \n"
     "(0008, 0060, 02, CS, Modality) \"CT\"\n"
     "(0018, 0000, 04, UL, GroupLength) 12 \n"
     "(0018, 9219, 04, SS, TagAngleSecondAxis) -2 300 \n"
     "(0020, 0000, 04, UL, GroupLength) 16 \n"
     "(0020, 9128, 08, UL, TemporalPositionIndex) 70000 -1 \n"
     "(0028, 0000, 04, UL, GroupLength) 10 \n"
     "(0028, 0010, 02, US, Rows) 64 \n"),
    # Big endian: numbers print in the machine's order, inside sequences too.
    ("bare_big.dcm",
     meta(EXPLICIT_BE) + short(8, 0x60, b"CS", b"OT", ">")
     + long_form(8, 0x1140, b"SQ", 0xFFFFFFFF, ">") + tag(0xFFFE, 0xE000, 0xFFFFFFFF, ">")
     + short(0x20, 0x9165, b"AT", struct.pack(">HH", 0x18, 0x1063), ">")
     + short(0x28, 0x10, b"US", struct.pack(">H", 512), ">") + tag(0xFFFE, 0xE00D, 0, ">")
     + tag(0xFFFE, 0xE0DD, 0, ">")
     + short(0x28, 0x10, b"US", struct.pack(">H", 512), ">")
     + short(0x28, 0x11, b"US", struct.pack(">H", 1024), ">")
     + short(0x28, 0x1052, b"DS", b"0 ", ">")
     + long_form(0x7FE0, 0x10, b"OW", 4, ">") + struct.pack(">HH", 0x0102, 0x0304),
     "(0002, 0000, 04, UL, FileMetaInformationGroupLength) 38 \n"
     "(0002, 0001, 02, OB, FileMetaInformationVersion) 00 01 \n"
     "(0002, 0010, 20, UI, TransferSyntaxUID) \"1.2.840.10008.1.2.2\"\n"
     "(0008, 0000, 04, UL, GroupLength) 96 \n"
     "(0008, 0060, 02, CS, Modality) \"OT\"\n"
     "(0008, 1140, 00, SQ, ReferencedImageSequence) (null)\n"
     "> Start of Sequence\n"
     "\t(0020, 0000, 04, UL, GroupLength) 12 \n"
     "\t(0020, 9165, 04, AT, DimensionIndexPointer) (0018, 1063) \n"
     "\t(0028, 0000, 04, UL, GroupLength) 10 \n"
     "\t(0028, 0010, 02, US, Rows) 512 \n"
     "> End of Sequence\n"
     "(0028, 0000, 04, UL, GroupLength) 30 \n"
     "(0028, 0010, 02, US, Rows) 512 \n"
     "(0028, 0011, 02, US, Columns) 1024 \n"
     "(0028, 1052, 02, DS, RescaleIntercept) \"0 \"\n"
     "(7fe0, 0000, 04, UL, GroupLength) 12 \n"
     "(7fe0, 0010, 04, OW, PixelData) 0102 0304 \n"),
    # Two levels of items, an empty item and an item of defined length.
    ("nested.dcm",
     PREAMBLE + meta(EXPLICIT_LE)
     + long_form(8, 0x1115, b"SQ", 0xFFFFFFFF) + tag(0xFFFE, 0xE000, 0xFFFFFFFF)
     + long_form(8, 0x114A, b"SQ", 0xFFFFFFFF) + tag(0xFFFE, 0xE000, 26)
     + short(8, 0x1155, b"UI", b"1.2.3.4\0") + short(0x28, 0x10, b"US", struct.pack("<H", 7))
     + tag(0xFFFE, 0xE0DD, 0) + short(8, 0x1150, b"UI", b"1.2.3\0") + tag(0xFFFE, 0xE00D, 0)
     + tag(0xFFFE, 0xE000, 0) + tag(0xFFFE, 0xE0DD, 0)
     + short(0x10, 0x20, b"LO", b"P7"),
     "(0002, 0000, 04, UL, FileMetaInformationGroupLength) 38 \n"
     "(0002, 0001, 02, OB, FileMetaInformationVersion) 00 01 \n"
     "(0002, 0010, 20, UI, TransferSyntaxUID) \"1.2.840.10008.1.2.1\"\n"
     "(0008, 0000, 04, UL, GroupLength) 172 \n"
     "(0008, 1115, 00, SQ, ReferencedSeriesSequence) (null)\n"
     "> Start of Sequence\n"
     "\t(0008, 0000, 04, UL, GroupLength) 104 \n"
     "\t(0008, 114a, 00, SQ, ReferencedInstanceSequence) (null)\n"
     "> Start of Sequence\n"
     "\t\t(0008, 0000, 04, UL, GroupLength) 16 \n"
     "\t\t(0008, 1155, 08, UI, ReferencedSOPInstanceUID) \"1.2.3.4\"\n"
     "\t\t(0028, 0000, 04, UL, GroupLength) 10 \n"
     "\t\t(0028, 0010, 02, US, Rows) 7 \n"
     "> End of Sequence\n"
     "\t(0008, 1150, 06, UI, ReferencedSOPClassUID) \"1.2.3\"\n"
     "> End of Sequence\n"
     "> Start of Sequence\n"
     "> End of Sequence\n"
     "(0010, 0000, 04, UL, GroupLength) 10 \n"
     "(0010, 0020, 02, LO, PatientID) \"P7\"\n"),
    # Fragments show as items of one (fffe,e000) element each; an odd one is padded.
    ("fragments.dcm",
     PREAMBLE + meta(b"1.2.840.10008.1.2.4.50") + short(0x28, 0x10, b"US", struct.pack("<H", 12))
     + long_form(0x7FE0, 0x10, b"OB", 0xFFFFFFFF) + tag(0xFFFE, 0xE000, 0)
     + tag(0xFFFE, 0xE000, 4) + b"\xff\xd8\xff\xe0" + tag(0xFFFE, 0xE000, 3) + b"\x01\x02\x03"
     + tag(0xFFFE, 0xE0DD, 0),
     "(0002, 0000, 04, UL, FileMetaInformationGroupLength) 40 \n"
     "(0002, 0001, 02, OB, FileMetaInformationVersion) 00 01 \n"
     "(0002, 0010, 22, UI, TransferSyntaxUID) \"1.2.840.10008.1.2.4.50\"\n"
     "(0028, 0000, 04, UL, GroupLength) 10 \n"
     "(0028, 0010, 02, US, Rows) 12 \n"
     "(7fe0, 0000, 04, UL, GroupLength) 140 \n"
     "(7fe0, 0010, 00, OW, PixelData) (null)\n"
     "> Start of Sequence\n"
     "\t(fffe, 0000, 04, Type Unknown) [8|8]\n"
     "\t(fffe, e000, 00, Type Unknown) (null)\n"
     "> End of Sequence\n"
     "> Start of Sequence\n"
     "\t(fffe, 0000, 04, Type Unknown) [12|c]\n"
     "\t(fffe, e000, 04, Type Unknown) [-520103681|e0ffd8ff]\n"
     "> End of Sequence\n"
     "> Start of Sequence\n"
     "\t(fffe, 0000, 04, Type Unknown) [12|c]\n"
     "\t(fffe, e000, 04, Type Unknown) [197121|30201]\n"
     "> End of Sequence\n"),
    # Tags the dictionary does not hold: every rendering of "Type Unknown".
    ("private.dcm",
     implicit(9, 0x10, b"ACME") + implicit(9, 0x1001, struct.pack("<H", 0xBEEF))
     + implicit(9, 0x1002, struct.pack("<i", -2)) + implicit(9, 0x1003, b"some text here")
     + implicit(9, 0x1004, bytes([1, 0x80, 0xFF, 0x41, 5, 6])) + implicit(9, 0x1005, b""),
     "(0009, 0000, 04, Type Unknown) [78|4e]\n"
     "(0009, 0010, 04, Type Unknown) [1162691393|454d4341]\n"
     "(0009, 1001, 02, Type Unknown) (48879|beef)\n"
     "(0009, 1002, 04, Type Unknown) [-2|fffffffe]\n"
     "(0009, 1003, 14, Type Unknown) \"some text here\"\n"
     "(0009, 1004, 06, Type Unknown) 01(\x01)ffffff80(\x80)ffffffff(\xff)41(A)05(\x05)06(\x06)\n"
     "(0009, 1005, 00, Type Unknown) (null)\n"),
]


def listing(name, body, reports=""):
    return f"{reports}[-------DICOM Object: {name}--------]\n{body}".encode("latin-1")


def run(tool, words, cwd, dictionary=None):
    # Bounded: a stuck tool (say, blocked on a FIFO) is killed and the case fails.
    env = {k: v for k, v in os.environ.items() if k != "DICOM_DICTIONARY"}
    if dictionary:
        env["DICOM_DICTIONARY"] = dictionary
    return subprocess.run([tool, "-v"] + words, cwd=cwd, capture_output=True, timeout=30, env=env)


def check(failures, what, result, status, out, err):
    got = (result.returncode, result.stdout, result.stderr)
    if got != (status, out, err):
        failures.append(f"{what}: expected {(status, out, err)!r}\n     got {got!r}")


def main():
    tool = os.path.abspath(sys.argv[1])
    source = sys.argv[2]
    failures = []
    cases = 0
    with tempfile.TemporaryDirectory() as cwd:
        shutil.copy(os.path.join(source, "dd.txt"), cwd)
        for name, data, body in FILES:
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)
        try:
            for name, _, body in FILES:
                cases += 1
                check(failures, name, run(tool, [name], cwd), 0, listing(name, body, REPORTS.get(name, "")), b"")

            # A missing file, then a good one: the error line, then the listing.
            cases += 1
            name, _, body = FILES[1]
            check(failures, "missing then good", run(tool, ["missing.dcm", name], cwd), 0,
                  listing(name, body),
                  b"Error loading filename: missing.dcm\ndicom: cannot read missing.dcm: No such file or directory\n")

            # Two files in one run: the dictionary still names the second one's elements.
            cases += 1
            first, _, first_body = FILES[0]
            check(failures, "two files", run(tool, [first, name], cwd), 0,
                  listing(first, first_body) + listing(name, body), b"")

            # An absolute path is a file word, not an option.
            cases += 1
            path = os.path.join(cwd, name)
            check(failures, "absolute path", run(tool, [path], cwd), 0, listing(path, body), b"")

            # A directory, a FIFO without a writer, a dangling link and an unreadable
            # file are refused in turn, and the next word is still viewed; nothing blocks.
            cases += 1
            os.mkfifo(os.path.join(cwd, "fifo"))
            os.mkdir(os.path.join(cwd, "folder"))
            os.symlink("nowhere.dcm", os.path.join(cwd, "dangling.dcm"))
            locked = os.path.join(cwd, "locked.dcm")
            shutil.copy(path, locked)
            os.chmod(locked, 0)
            words = ["folder", "fifo", "dangling.dcm", "locked.dcm"]
            why = [b"a directory", b"not a regular file", b"No such file or directory", b"Permission denied"]
            err = b"".join(b"Error loading filename: %s\ndicom: cannot read %s: %s\n" % (w.encode(), w.encode(), y)
                           for w, y in zip(words, why))
            command = [tool, "-v"]
            if os.geteuid() == 0:
                # Root reads the file whatever its mode: a copy of the tool in the
                # scratch directory runs as nobody, who can reach it there.
                shutil.copy(tool, os.path.join(cwd, "dicom-copy"))
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           os.path.join(cwd, "dicom-copy"), "-v"]
                os.chmod(cwd, 0o755)
            r = subprocess.run(command + words + [name], cwd=cwd, capture_output=True, timeout=30)
            check(failures, "refused files", r, 0, listing(name, body), err)
            os.chmod(cwd, 0o700)

            # A file that does not decode: the reports, then the error line.
            cases += 1
            with open(os.path.join(cwd, "cut.dcm"), "wb") as f:
                f.write(FILES[0][1][:-3])
            r = run(tool, ["cut.dcm", name], cwd)
            check(failures, "cut file", r, 0, listing(name, body),
                  b"Error loading filename: cut.dcm\ndicom: cannot read cut.dcm: not a DICOM file, or damaged\n")

            # Run from a folder without dd.txt, the tool of the build tree finds the
            # dictionary of the sources it was built from.
            cases += 1
            os.remove(os.path.join(cwd, "dd.txt"))
            check(failures, "dictionary of the source tree", run(tool, [name], cwd), 0, listing(name, body), b"")

            # With no dictionary anywhere every element is "Type Unknown", after a
            # line that says where the tool looked.
            cases += 1
            missing = os.path.join(cwd, "none.txt")
            check(failures, "no dictionary", run(tool, [name], cwd, missing), 0, listing(name, (
                "(0008, 0000, 04, Type Unknown) [10|a]\n"
                "(0008, 0060, 02, Type Unknown) (21069|524d)\n"
                "(0018, 0000, 04, Type Unknown) [12|c]\n"
                "(0018, 1063, 04, Type Unknown) [892219953|352e3231]\n"
                "(0020, 0000, 04, Type Unknown) [12|c]\n"
                "(0020, 9165, 04, Type Unknown) [274923544|10630018]\n"
                "(0028, 0000, 04, Type Unknown) [24|18]\n"
                "(0028, 0010, 02, Type Unknown) (256|100)\n"
                "(0028, 1052, 06, Type Unknown) \"-1024 \"\n")),
                  b"dicom: no data dictionary found (tried dd.txt, %s); elements print as Type Unknown; "
                  b"DICOM_DICTIONARY names the dd.txt to use\n" % missing.encode())
        except subprocess.TimeoutExpired as e:
            failures.append(f"timed out: {e.cmd}")

    for f in failures:
        print("FAIL", f)
    print(f"{cases} cases, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
