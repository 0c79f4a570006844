"""Turns Google Benchmark CSV on stdin into rows of the bench table: a label
saying what one iteration times, the figure and its unit. A row that was
skipped or errored prints as such, and the rows after it still print."""
import csv
import re
import sys

# Benchmark family -> what one iteration times ({n}: the argument).
LABELS = {
    "BM_PushPopOneGroup": "data set: push + pop {n} built elements, one group",
    "BM_PushPop1000Groups": "data set: push + pop {n} built elements, 1000 groups",
    "BM_ReadBytesLargeValue": "buffer: one ReadBytes of a {n} MB value through many fills",
    "BM_LoadDdTxt": "dictionary: LoadDictionary of the full dd.txt",
    "BM_LookupEveryDdTxtTag": "dictionary: one LookupType, every tag of dd.txt in turn",
    "BM_FindKeyTableSize": "dictionary: one FindKey in a table of {n} keys",
    "BM_MemcpyWarm256MB": "encode baseline: memcpy of 256 MB into mapped memory",
    "BM_Memcpy256MB": "encode baseline: memcpy of 256 MB into fresh memory",
    "BM_Encode256MB_Implicit": "encode: 256 MB data set, implicit VR little endian",
    "BM_Encode256MB_ExplicitLittle": "encode: 256 MB data set, explicit VR little endian",
    "BM_Encode256MB_ExplicitBig": "encode: 256 MB data set, explicit VR big endian",
    "BM_LoadSequenceItems": "LoadFile alone: sequence of {n} items (no destruction)",
    "BM_LoadElements": "LoadFile alone: {n} elements (no destruction)",
}


def label(name):
    """The description of a benchmark name such as BM_LoadElements/50000; the name itself when unknown."""
    family, _, rest = name.partition("/")
    args = [a for a in rest.split("/") if re.fullmatch(r"\d+", a)]
    text = LABELS.get(family)
    if text is None:
        return f"{name} (real time per iteration)"
    return text.format(n=args[0] if args else "")


def rows(lines):
    start = next((i for i, line in enumerate(lines) if line.startswith("name,")), None)
    if start is None:
        return
    for row in csv.DictReader(lines[start:]):
        name = row.get("name") or "(unnamed)"
        if (row.get("error_occurred") or "").lower() == "true":
            yield label(name), "skipped", (row.get("error_message") or "").strip()
            continue
        try:
            figure = f"{float(row['real_time']):.3f}"
        except (KeyError, TypeError, ValueError):  # a truncated or malformed row
            yield label(name), "error", "no time in the row"
            continue
        yield label(name), figure, row.get("time_unit") or "ns"


def main():
    lines = [line for line in sys.stdin if line.strip()]
    for text, figure, unit in rows(lines):
        print(f"{text:<60} {figure:>14}  {unit}")


if __name__ == "__main__":
    main()
