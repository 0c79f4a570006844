#!/usr/bin/python3
"""The man page: groff -man -ww -z prints no warning, its usage line is the one
the tool prints, and it names every mode option, forwarding letter and exit
status of the dispatch."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peer_support import check, finish  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
page = os.path.join(source_dir, "docs", "dicom.1")

lint = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True, timeout=30)
check(lint.returncode == 0 and lint.stderr == "", "groff -man -ww -z is clean", lint.stderr)

# Rendered as plain text, the way man shows it.
rendered = subprocess.run(["groff", "-man", "-Tutf8", "-P", "-cbou", "-rLL=200n", page],
                          capture_output=True, text=True, timeout=30).stdout
text = re.sub(r"\s+", " ", rendered.replace("\u2010", "-").replace("\u2212", "-"))

with tempfile.TemporaryDirectory() as cwd:
    usage = subprocess.run([tool], cwd=cwd, capture_output=True, text=True, timeout=30).stderr.strip()
check(usage.startswith("usage: dicom") and usage in text, "the man page shows the tool's usage line", usage)

for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ECHO CLIENT", "QUERY CLIENT", "RETRIEVE CLIENT",
                "SEND ENTRY", "SERVER MODES", "FORWARDING GATEWAY", "VIEWER", "ENVIRONMENT", "FILES",
                "EXIT STATUS", "EXAMPLES", "SEE ALSO"]:
    check(re.search(rf"^{section}$", rendered, re.M) is not None, f"section {section}")
for word in ["-e", "-f", "-m", "-v", "-se", "-ss", "-sc", "-1", "-l:", "-r:", "-d:", "-p:", "-t", "-fe", "-fp",
             "-ff", "-fb", "DICOM_DICTIONARY", "dd.txt", "share/dicom/dd.txt", "Type Unknown",
             "garbled command line", "Extended options (C-FIND):", "Extended options (C-MOVE):",
             "TEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER",
             "TEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER",
             "10000", "echo $? prints 16", "storescp(1)", "dcmqrscp(1)", "echoscu(1)"]:
    check(word in text, f"the man page names {word!r}")
exit_section = text.split("EXIT STATUS", 1)[-1].split("EXAMPLES", 1)[0]
for status in ["0", "1", "2", "3", "10000"]:
    check(re.search(rf"(^| ){status} ", exit_section) is not None, f"exit status {status} described")

sys.exit(finish())
