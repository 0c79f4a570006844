#!/usr/bin/python3
"""The bench table prints no figure from failed runs: csv_table.py keeps the
rows after a skipped or broken one, and the echo benchmark refuses its rate
when any run failed its association."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peer_support import check, finish  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
bench = os.path.join(source_dir, "bench")

HEADER = "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message\n"
CASES = [  # what, CSV rows after the header, expected (label pattern, figure, unit) per row
    ("rows after a skipped one", '"BM_LoadDdTxt",0,,,,,,,true,"dd.txt not found"\n"BM_LookupEveryDdTxtTag",9,38.2,38.1,ns,,,,,\n',
     [("dictionary: LoadDictionary", "skipped", "dd.txt not found"), ("dictionary: one LookupType", "38.200", "ns")]),
    ("rows after a truncated one", '"BM_LoadElements/50000",1\n"BM_LoadElements/100000",1,13.1,13.0,ms,,,,,\n',
     [("LoadFile alone: 50000 elements", "error", "no time in the row"),
      ("LoadFile alone: 100000 elements", "13.100", "ms")]),
    ("an unknown benchmark keeps its name", '"BM_New/iterations:5",5,2.5,2.5,ms,,,,,\n',
     [(r"BM_New/iterations:5 \(real time per iteration\)", "2.500", "ms")]),
]
for what, body, expected in CASES:
    run = subprocess.run(["/usr/bin/python3", os.path.join(bench, "csv_table.py")], input="noise\n" + HEADER + body,
                         capture_output=True, text=True, timeout=30)
    lines = run.stdout.splitlines()
    check(run.returncode == 0 and len(lines) == len(expected), f"csv table, {what}: one line per row",
          run.stdout + run.stderr)
    for line, (label, figure, unit) in zip(lines, expected):
        check(re.fullmatch(rf"{label}.* +{re.escape(figure)}  {re.escape(unit)}", line) is not None,
              f"csv table, {what}: {line!r}")

with tempfile.TemporaryDirectory() as work:
    # Stand-ins for the tool: one that fails its association, one that exits
    # like a success but printed no acceptance, and the real tool.
    fakes = {"fails": "exit 0", "prints nothing": "exit 1"}
    builds = {}
    for name, body in fakes.items():
        build = os.path.join(work, name.replace(" ", "_"))
        os.mkdir(build)
        with open(os.path.join(build, "dicom"), "w") as f:
            f.write(f"#!/bin/sh\n{body}\n")
        os.chmod(os.path.join(build, "dicom"), 0o755)
        builds[name] = build
    builds["real tool"] = os.path.dirname(tool)
    for name, build in builds.items():
        run = subprocess.run([os.path.join(bench, "echo_bench.sh"), build], capture_output=True, text=True,
                             timeout=120, env=dict(os.environ, ECHO_BENCH_RUNS="3"))
        ours = next((l for l in run.stdout.splitlines() if "runs of dicom" in l), "")
        theirs = next((l for l in run.stdout.splitlines() if "runs of echoscu" in l), "")
        check(re.search(r"\d+\.\d  assoc/s$", theirs) is not None, f"echo bench, {name}: echoscu rate", run.stdout)
        if name == "real tool":
            check(re.search(r"\d+\.\d  assoc/s$", ours) is not None, f"echo bench, {name}: a rate", run.stdout)
        else:
            check(re.search(r" failed +$", ours) is not None and "assoc/s" not in ours,
                  f"echo bench, {name}: no rate", run.stdout)
            check("3 of 3 runs" in run.stderr, f"echo bench, {name}: failures counted", run.stderr)

sys.exit(finish())
