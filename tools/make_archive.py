#!/usr/bin/python3
"""Builds a small test archive: a few secondary capture instances written as
dump2dcm text and converted with dump2dcm, optionally stored on a peer.

usage: make_archive.py DIR [--store HOST PORT CALLED_AE]
Prints one line per file: path, patient ID, study date, series number.
"""
import os
import subprocess
import sys

ROOT = "2.25.3390123456789012345"  # UUID-derived root, test UIDs only

# (patient name, patient ID, study date, study no., series number, instance numbers)
INSTANCES = [
    ("DOE^JOHN", "12345", "20240102", 1, "1", [1, 2]),
    ("DOE^JOHN", "12345", "20240102", 1, "2", [1]),
    ("ROE^JANE", "67890", "20231130", 2, "1", [1]),
]


def dump_text(name, pid, date, study, series, instance):
    study_uid = f"{ROOT}.{study}"
    series_uid = f"{study_uid}.{series}"
    sop_uid = f"{series_uid}.{instance}"
    return "\n".join([
        "(0002,0001) OB 00\\01",
        "(0002,0002) UI [1.2.840.10008.5.1.4.1.1.7]",
        f"(0002,0003) UI [{sop_uid}]",
        "(0002,0010) UI [1.2.840.10008.1.2.1]",
        "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]",
        f"(0008,0018) UI [{sop_uid}]",
        f"(0008,0020) DA [{date}]",
        "(0008,0030) TM [101500]",
        f"(0008,0050) SH [ACC{study}]",
        "(0008,0060) CS [OT]",
        "(0008,0064) CS [WSD]",
        f"(0010,0010) PN [{name}]",
        f"(0010,0020) LO [{pid}]",
        "(0010,0030) DA [19700101]",
        "(0010,0040) CS [O]",
        f"(0020,000d) UI [{study_uid}]",
        f"(0020,000e) UI [{series_uid}]",
        f"(0020,0010) SH [S{study}]",
        f"(0020,0011) IS [{series}]",
        f"(0020,0013) IS [{instance}]",
        "(0028,0002) US 1",
        "(0028,0004) CS [MONOCHROME2]",
        "(0028,0010) US 2",
        "(0028,0011) US 2",
        "(0028,0100) US 8",
        "(0028,0101) US 8",
        "(0028,0102) US 7",
        "(0028,0103) US 0",
        "(7fe0,0010) OB 00\\40\\80\\ff",
        "",
    ])


def build(directory):
    os.makedirs(directory, exist_ok=True)
    made = []
    for name, pid, date, study, series, instances in INSTANCES:
        for instance in instances:
            base = os.path.join(directory, f"img_{study}_{series}_{instance}")
            with open(base + ".txt", "w") as text:
                text.write(dump_text(name, pid, date, study, series, instance))
            subprocess.run(["dump2dcm", "+te", base + ".txt", base + ".dcm"], check=True, timeout=30)
            os.remove(base + ".txt")
            made.append((base + ".dcm", pid, date, series))
    return made


def main(argv):
    if len(argv) not in (2, 6) or (len(argv) == 6 and argv[2] != "--store"):
        sys.stderr.write(__doc__)
        return 2
    made = build(argv[1])
    if len(argv) == 6:
        host, port, called = argv[3:6]
        subprocess.run(["storescu", "-aec", called, host, port] + [m[0] for m in made], check=True, timeout=60)
    for path, pid, date, series in made:
        print(path, pid, date, series)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
