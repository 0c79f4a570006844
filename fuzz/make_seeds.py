#!/usr/bin/python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/.

Each seed starts with the target's selector byte (see the target's source).
The stored files come from pydicom; everything else is assembled here as the
bytes on the wire."""
import io
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def put(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- PDUs (big endian)
def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def item(t, body): return bytes([t, 0]) + u16(len(body)) + body
def uid_item(t, text): return item(t, text.encode())
def pdu(t, body): return bytes([t, 0]) + u32(len(body)) + body
def header(called=b"CALLED", calling=b"CALLING"):
    return u16(1) + u16(0) + called.ljust(16) + calling.ljust(16) + bytes(32)
def context(cid, abstract, syntaxes):
    body = bytes([cid, 0, 0, 0]) + uid_item(0x30, abstract)
    for s in syntaxes: body += uid_item(0x40, s)
    return item(0x20, body)
def accept(cid, result, syntax):
    return item(0x21, bytes([cid, 0, result, 0]) + uid_item(0x40, syntax))
def user_info(extra=b""):
    return item(0x50, item(0x51, u32(16384)) + uid_item(0x52, "1.2.3.4.5.6.7.8.9.10") +
                uid_item(0x55, "1.00.0/WIN32") + extra)

APP = "1.2.840.10008.3.1.1.1"
IMP = "1.2.840.10008.1.2"
ELE = "1.2.840.10008.1.2.1"
EBE = "1.2.840.10008.1.2.2"
VER = "1.2.840.10008.1.1"
role = item(0x54, u16(len(VER)) + VER.encode() + bytes([1, 0]))

rq = pdu(1, header() + uid_item(0x10, APP) + context(1, VER, [IMP]) +
         context(3, "1.2.840.10008.5.1.4.1.2.2.1", [ELE, IMP]) + user_info(role))
ac = pdu(2, header() + uid_item(0x10, APP) + accept(1, 0, IMP) + accept(3, 4, IMP) + user_info())
put("associate_fuzz", "request", b"\x00" + rq)
put("associate_fuzz", "request_no_contexts", b"\x00" + pdu(1, header() + uid_item(0x10, APP) + user_info()))
put("associate_fuzz", "acceptance", b"\x01" + ac)
put("associate_fuzz", "user_info", b"\x02" + user_info(role + item(0x53, u16(1) + u16(1)))[1:])
put("associate_fuzz", "context", b"\x03" + context(1, VER, [IMP, ELE])[1:])
put("associate_fuzz", "accept_item", b"\x04" + accept(1, 0, IMP)[1:])


# ---- data sets (little endian unless said)
def el_imp(g, e, value, bo="<"):
    return struct.pack(bo + "HHI", g, e, len(value)) + value
def el_exp(g, e, vr, value, bo="<"):
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack(bo + "HH", g, e) + vr + b"\0\0" + struct.pack(bo + "I", len(value)) + value
    return struct.pack(bo + "HH", g, e) + vr + struct.pack(bo + "H", len(value)) + value
def item_imp(body, bo="<", defined=False):
    if defined: return struct.pack(bo + "HHI", 0xFFFE, 0xE000, len(body)) + body
    return struct.pack(bo + "HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + body + struct.pack(bo + "HHI", 0xFFFE, 0xE00D, 0)
def seq_end(bo="<"): return struct.pack(bo + "HHI", 0xFFFE, 0xE0DD, 0)

imp = (el_imp(0x0008, 0x0016, b"1.2.840.10008.5.1.4.1.1.7\0") + el_imp(0x0010, 0x0010, b"DOE^JOHN") +
       struct.pack("<HHI", 0x0008, 0x1115, 0xFFFFFFFF) +
       item_imp(el_imp(0x0008, 0x1150, b"1.2.3\0")) + item_imp(el_imp(0x0020, 0x000D, b"1.2\0"), defined=True) +
       seq_end() + el_imp(0x0028, 0x0010, b"\x02\x00"))
put("implicit_parse_fuzz", "sequence", b"\x00" + imp)
put("implicit_parse_fuzz", "defined_sequence_dictionary",
    b"\x01" + el_imp(0x0008, 0x1140, item_imp(el_imp(0x0008, 0x1150, b"1.2\0"), defined=True)) +
    el_imp(0x0010, 0x0020, b"12345 "))
put("implicit_parse_fuzz", "group_length_handler",
    b"\x02" + el_imp(0x0010, 0x0000, b"\x10\x00\x00\x00") + el_imp(0x0010, 0x0010, b"ABC") +
    struct.pack("<HHI", 0x7FE0, 0x0010, 0xFFFFFFFF) + item_imp(b"", defined=True) +
    struct.pack("<HHI", 0xFFFE, 0xE000, 5) + b"\xff\xd8\xff\xe0\x00" + seq_end())

# ---- the stream filter against the whole-message relay (first byte: piece sizes)
sq = struct.pack("<HHI", 0x0008, 0x1115, 0xFFFFFFFF)
name = el_imp(0x0010, 0x0010, b"DOE^JOHN")
put("stream_filter_fuzz", "sequence", b"\x23" + imp)
put("stream_filter_fuzz", "defined_item_group_length",
    b"\x10" + sq + item_imp(el_imp(0x0008, 0x0000, b"\x0a\x00\x00\x00") + el_imp(0x0008, 0x1150, b"A1"), defined=True) +
    seq_end() + name)
put("stream_filter_fuzz", "element_between_items",
    b"\x37" + sq + item_imp(name) + el_imp(0x0010, 0x0020, b"ID") + item_imp(name) + seq_end())
put("stream_filter_fuzz", "item_delimiter_closing_sequence",
    b"\x07" + sq + item_imp(name) + struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + name)
put("stream_filter_fuzz", "item_in_item",
    b"\x01" + sq + struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + item_imp(name) +
    struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + seq_end())
put("stream_filter_fuzz", "pixel_fragments",
    b"\x52" + el_imp(0x0002, 0x0010, b"1.2.840.10008.1.2.4.50") + name +
    struct.pack("<HHI", 0x7FE0, 0x0010, 0xFFFFFFFF) + item_imp(b"", defined=True) +
    struct.pack("<HHI", 0xFFFE, 0xE000, 5) + b"\xff\xd8\xff\xe0\x00" + seq_end())

for bo, flag in (("<", 0), (">", 1)):
    ex = (el_exp(0x0008, 0x0016, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0", bo) +
          el_exp(0x0008, 0x0060, b"CS", b"CT", bo) +
          struct.pack(bo + "HH", 0x0008, 0x1115) + b"SQ\0\0" + struct.pack(bo + "I", 0xFFFFFFFF) +
          item_imp(el_exp(0x0008, 0x1150, b"UI", b"1.2\0", bo), bo) + seq_end(bo) +
          el_exp(0x0018, 0x1030, b"UT", b"protocol", bo) + el_exp(0x0028, 0x0010, b"US", b"\x00\x02", bo) +
          el_exp(0x0028, 0x1052, b"DS", b"-1024 ", bo) + el_exp(0x0029, 0x1010, b"UN", b"\x01\x02\x03\x04", bo) +
          el_exp(0x0040, 0xA730, b"SQ", item_imp(el_exp(0x0040, 0xA040, b"CS", b"TEXT", bo), bo, True), bo) +
          el_exp(0x7FE0, 0x0010, b"OW", b"\x01\x00\x02\x00", bo))
    put("explicit_parse_fuzz", "both_forms_" + ("big" if flag else "little"), bytes([flag]) + ex)
put("explicit_parse_fuzz", "handler_dictionary_little",
    b"\x06" + el_exp(0x0010, 0x0000, b"UL", b"\x08\x00\x00\x00") + el_exp(0x0010, 0x0010, b"PN", b"DOE^J"))


# ---- P-DATA-TF streams for Read (implicit context 1, explicit little 3, explicit big 5)
def pdv(cid, control, data): return u32(len(data) + 2) + bytes([cid, control]) + data
echo = el_imp(0x0000, 0x0100, b"\x30\x00") + el_imp(0x0000, 0x0110, b"\x07\x00")
ds = el_imp(0x0008, 0x0020, b"20240101") + el_imp(0x0010, 0x0010, b"DOE^JOHN")
put("read_fuzz", "command_then_data_in_one_pdu",
    b"\x00" + pdu(4, pdv(1, 3, echo) + pdv(1, 2, ds)))
put("read_fuzz", "fragments_across_pdus",
    b"\x00" + pdu(4, pdv(1, 0, ds[:10])) + pdu(4, pdv(1, 0, ds[10:20])) + pdu(4, pdv(1, 2, ds[20:])))
exl = el_exp(0x0008, 0x0060, b"CS", b"MR") + el_exp(0x0018, 0x1030, b"UT", b"protocol")
exb = el_exp(0x0008, 0x0060, b"CS", b"MR", ">") + el_exp(0x0028, 0x0010, b"US", b"\x02\x00", ">")
put("read_fuzz", "explicit_contexts", b"\x00" + pdu(4, pdv(3, 2, exl)) + pdu(4, pdv(5, 2, exb)))
put("read_fuzz", "release_abort_between",
    b"\x01" + pdu(4, pdv(1, 0, ds[:8])) + pdu(5, bytes(4)) + pdu(4, pdv(1, 2, ds[8:])) + pdu(7, bytes(4)))
put("read_fuzz", "association_pdus", b"\x00" + rq + ac + pdu(3, bytes([0, 1, 1, 1])) + bytes([9, 0, 0, 0, 0, 0]))


# ---- stored files from pydicom
try:
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.sequence import Sequence
    from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, ExplicitVRBigEndian
except ImportError:
    sys.exit("make_seeds.py needs Debian's python3-pydicom (/usr/bin/python3)")


def stored(syntax, preamble=True, meta=True):
    d = Dataset()
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    d.SOPInstanceUID = "1.2.3.4.5"
    d.PatientName = "DOE^JOHN"
    d.PatientID = "12345"
    d.Modality = "OT"
    d.Rows = 2
    d.Columns = 2
    d.ProtocolName = "p"
    inner = Dataset()
    inner.ReferencedSOPInstanceUID = "1.2.3"
    d.ReferencedImageSequence = Sequence([inner])
    d.add_new(0x00189004, "UT", "a longer text value")
    d.add_new(0x7FE00010, "OW", b"\x00\x01\x02\x03\x04\x05\x06\x07")
    if meta:
        d.file_meta = FileMetaDataset()
        d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID
        d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID
        d.file_meta.TransferSyntaxUID = syntax
    b = io.BytesIO()
    d.is_little_endian = syntax != ExplicitVRBigEndian
    d.is_implicit_VR = syntax == ImplicitVRLittleEndian
    if preamble and meta:
        d.preamble = b"\0" * 128
        d.save_as(b, write_like_original=False)
    else:
        d.save_as(b, write_like_original=True)
    return b.getvalue()


put("load_file_fuzz", "implicit_with_meta", b"\x00" + stored(ImplicitVRLittleEndian))
put("load_file_fuzz", "explicit_little_with_meta", b"\x01" + stored(ExplicitVRLittleEndian))
put("load_file_fuzz", "explicit_big_with_meta", b"\x06" + stored(ExplicitVRBigEndian))
put("load_file_fuzz", "bare_implicit", b"\x00" + stored(ImplicitVRLittleEndian, False, False))
frag = (struct.pack("<HH", 0x7FE0, 0x0010) + b"OB\0\0" + struct.pack("<I", 0xFFFFFFFF) +
        struct.pack("<HHI", 0xFFFE, 0xE000, 0) + struct.pack("<HHI", 0xFFFE, 0xE000, 5) + b"\xff\xd8\xff\xd9\x00" +
        seq_end())
meta = el_exp(0x0002, 0x0010, b"UI", b"1.2.840.10008.1.2.4.50\0")
put("load_file_fuzz", "encapsulated_pixels", b"\x02" + bytes(128) + b"DICM" + meta +
    el_exp(0x0008, 0x0060, b"CS", b"OT") + frag)


# ---- dictionaries
text = (b"# comment line\n"
        b'{ 0x0010, 0x0010, "PN", "Patient\'s Name" },\n'
        b'{ 8, 22, "UI", "SOP \\"Class\\" UID" },\n'
        b'(0008,1115) VR="SQ" VM="1" Keyword="ReferencedSeriesSequence" Name="x"\n'
        b'(0028,0010) VR="US" Keyword="Rows"\n'
        b'(7FE0,0010) Keyword="before" VR="OW"\n'
        b'{ 0x0008, 0x0060, "CS", "Modality"')
put("dictionary_fuzz", "text_both_styles", b"\x01" + text)
put("dictionary_fuzz", "text_no_descriptions", b"\x02" + text)
keys = [0x00080016, 0x00100010, 0x7FE00010]
vrs = [b"UI", b"PN", b"OW"]
names = [b"SOPClassUID", b"", b"PixelData"]
kt = b"".join(struct.pack("<I", k) for k in keys)
rec = b"".join(struct.pack("<HH", k >> 16, k & 0xFFFF) + vr[::-1] + bytes(6) for k, vr in zip(keys, vrs))
st = b"".join(n + b"\0" for n in names)
hdr_len = 1024
off_k = hdr_len
off_r = off_k + len(kt)
off_s = off_r + len(rec)
hdr = b"#!BinRTC" + bytes(4) + struct.pack("<7I", len(keys), off_k, len(kt), off_r, len(rec), off_s, len(st))
hdr = hdr.ljust(hdr_len, b"\0")
put("dictionary_fuzz", "binary", b"\x01" + hdr + kt + rec + st)
put("dictionary_fuzz", "binary_no_strings", b"\x00" + hdr[:32] + struct.pack("<I", 0) + hdr[36:] + kt + rec)
