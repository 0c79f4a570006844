#!/usr/bin/python3
"""`dicom -v` of real files made by DCMTK and pydicom, compared element by
element with dcmdump's view of the same file: tag, nesting, length and the
value, dcmdump's value being rendered the way the viewer renders it.

Run as: viewer_dcmdump_test.py <path-of-dicom> <source-dir>
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TEXT = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UI"}
# dcmdump's numeric value representations: struct code of one value.
NUMBERS = {"US": "H", "xs": "H", "SS": "h", "UL": "L", "SL": "l", "FL": "f", "FD": "d",
           "OF": "f", "OD": "d", "OL": "L", "SV": "q", "UV": "Q", "OV": "Q", "OW": "H", "lt": "H"}
BYTES = {"OB", "UN", "??", "pi", "ox"}


class Node:
    def __init__(self, group, element, length, letters, value):
        self.group, self.element, self.length = group, element, length
        self.letters, self.value = letters, value
        self.items = []

    def name(self):
        return "(%04x,%04x)" % (self.group, self.element)


def parse_dcmdump(text):
    """Element lines of `dcmdump +L -Un`, nested by indentation; a fragment item
    becomes an item holding one (fffe,e000) element, as the viewer shows it."""
    top = []
    levels = {0: top}  # depth of an element line: the list it belongs to
    for line in text.splitlines():
        indent = len(line) - len(line.lstrip(" "))
        m = re.match(r"\(([0-9a-f]{4}),([0-9a-f]{4})\) (..) (.*?)\s*#\s*(u/l|\d+),", line[indent:])
        if not m:
            continue
        depth = indent // 2
        group, element = int(m.group(1), 16), int(m.group(2), 16)
        length = -1 if m.group(5) == "u/l" else int(m.group(5))
        node = Node(group, element, length, m.group(3), m.group(4))
        if group == 0xFFFE:
            if element != 0xE000:
                continue
            parent = levels[depth - 1][-1]
            item = [node] if node.letters == "pi" else []
            parent.items.append(item)
            levels[depth + 1] = item
            continue
        levels[depth].append(node)
    return top


HEADER = re.compile(r"^(\t*)\(([0-9a-f]{4}), ([0-9a-f]{4}), (\d+), (?:Type Unknown|(..), [^)]*)\) (.*)$", re.S)


def parse_listing(text):
    """The viewer's element lines below its banner, items between the start and
    end markers."""
    top = []
    stack = [top]
    for line in text.split(b"\n")[1:]:
        if line == b"> Start of Sequence":
            item = []
            stack[-1][-1].items.append(item)
            stack.append(item)
        elif line == b"> End of Sequence":
            stack.pop()
        elif line:
            m = HEADER.match(line.decode("latin-1"))
            if not m:
                # A value that holds a line end goes on on the next line.
                if not stack[-1]:
                    raise ValueError("not an element line: %r" % line)
                stack[-1][-1].value += "\n" + line.decode("latin-1")
                continue
            node = Node(int(m.group(2), 16), int(m.group(3), 16), int(m.group(4)), m.group(5), m.group(6))
            stack[-1].append(node)
    return top


def value_bytes(node):
    """dcmdump's value as the bytes the viewer holds (numbers in the machine's
    order, text padded to its length); None for an empty value."""
    value, letters = node.value, node.letters
    if value == "(no value available)" or node.length == 0:
        return None
    if value.startswith("[") and value.endswith("]"):
        text = value[1:-1].encode("latin-1")
        pad = b"\0" if letters == "UI" else b" "
        return text + pad * (node.length - len(text))
    parts = value.split("\\")
    if letters in BYTES:
        return bytes(int(p, 16) for p in parts)
    if letters == "AT":
        out = b""
        for p in parts:
            g, e = p.strip("()").split(",")
            out += struct.pack("<HH", int(g, 16), int(e, 16))
        return out
    if letters in NUMBERS:
        code = NUMBERS[letters]
        if letters in ("OW", "lt"):
            return b"".join(struct.pack("<H", int(p, 16)) for p in parts)
        if code in "fd":
            return b"".join(struct.pack("<" + code, float(p)) for p in parts)
        return b"".join(struct.pack("<" + code, int(p)) for p in parts)
    raise ValueError("no rendering for %s %s" % (letters, value))


def printable(data):
    n = min(len(data), 16)
    return all(c == 0 or 32 <= c <= 125 for c in data[1:n][::-1]) if data else False


def each(data, size, limit, fmt):
    out = ""
    offset = 0
    while offset <= limit and offset < len(data) and len(data) - offset >= size:
        out += fmt(data[offset:offset + size])
        offset += size
    return out


def render(letters, data):
    """The viewer's rendering of a value by its dictionary letters."""
    if data is None:
        return "(null)"
    text = lambda: '"' + data[:64].split(b"\0")[0].decode("latin-1") + '"'
    if letters is None:
        if len(data) == 2:
            v = struct.unpack("<H", data)[0]
            return "(%d|%x)" % (v, v)
        if len(data) == 4:
            v = struct.unpack("<I", data)[0]
            return "[%d|%x]" % (struct.unpack("<i", data)[0], v)
        if printable(data):
            return text()
        out = ""
        for b in data[:16]:
            s = b - 256 if b > 127 else b
            out += "%2.2x(%s)" % (s & 0xFFFFFFFF, chr(b))
        return out
    if letters in TEXT:
        return text()
    if letters == "AT":
        return each(data, 4, 8, lambda v: "(%4.4x, %4.4x) " % struct.unpack("<HH", v))
    if letters == "OB":
        return each(data, 1, 10, lambda v: "%2.2x " % v[0])
    if letters == "OW":
        return each(data, 2, 20, lambda v: "%4.4x " % struct.unpack("<H", v))
    if letters == "SL":
        return each(data, 4, 40, lambda v: "%d " % struct.unpack("<i", v))
    if letters == "SQ":
        return "Sequence Item\n"
    if letters == "SS":
        return each(data, 2, 20, lambda v: "%d " % struct.unpack("<h", v))
    if letters == "UL":
        return each(data, 4, 8, lambda v: "%d " % struct.unpack("<i", v))
    if letters == "US":
        return each(data, 2, 20, lambda v: "%d " % struct.unpack("<H", v))
    return ""


def compare(dump, ours, path, failures):
    dump = [n for n in dump if n.element != 0]
    ours = [n for n in ours if n.element != 0]  # group lengths are rebuilt
    if [n.name() for n in dump] != [n.name() for n in ours]:
        failures.append("%s: tags %s\n   dcmdump %s" % (path, [n.name() for n in ours], [n.name() for n in dump]))
        return 0
    checked = 0
    for d, o in zip(dump, ours):
        where = path + d.name()
        checked += 1
        if d.items or d.letters == "SQ" or d.length == -1:
            if len(d.items) != len(o.items):
                failures.append("%s: %d items, dcmdump %d" % (where, len(o.items), len(d.items)))
                continue
            for k, (di, oi) in enumerate(zip(d.items, o.items)):
                checked += compare(di, oi, "%s[%d]" % (where, k), failures)
            continue
        if o.length != d.length:
            failures.append("%s: length %d, dcmdump %d" % (where, o.length, d.length))
        expected = render(o.letters, value_bytes(d))
        if o.value != expected:
            failures.append("%s: value %r, dcmdump's rendered %r (%s %s)" % (where, o.value, expected, d.letters, d.value))
    return checked


def main():
    tool = os.path.abspath(sys.argv[1])
    source = sys.argv[2]
    failures = []
    files = 0
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "make_test_files.py"), tmp],
                       check=True, timeout=120)
        shutil.copy(os.path.join(source, "dd.txt"), tmp)
        for name in sorted(os.listdir(tmp)):
            if not name.endswith(".dcm"):
                continue
            files += 1
            dump = subprocess.run(["dcmdump", "-q", "+L", "-Un", name], cwd=tmp, capture_output=True,
                                  timeout=30).stdout.decode("latin-1")
            r = subprocess.run([tool, "-v", name], cwd=tmp, capture_output=True, timeout=30)
            banner = ("[-------DICOM Object: %s--------]" % name).encode()
            if r.returncode != 0 or r.stderr or not r.stdout.startswith(banner):
                failures.append("%s: status %d, stderr %r, stdout starts %r" % (name, r.returncode, r.stderr, r.stdout[:200]))
                continue
            try:
                checked = compare(parse_dcmdump(dump), parse_listing(r.stdout), name, failures)
            except (ValueError, IndexError) as e:
                failures.append("%s: %s" % (name, e))
                continue
            if checked < 5:
                failures.append("%s: only %d elements compared" % (name, checked))
    for f in failures:
        print("FAIL", f)
    print("%d files, %d failed" % (files, len(failures)))
    return 1 if failures or files < 16 else 0


if __name__ == "__main__":
    sys.exit(main())
