#!/usr/bin/python3
"""Writes the real test files into a directory: DCMTK (dump2dcm, img2dcm,
dcmconv in each transfer syntax) and pydicom files, sequence-heavy and
encapsulated ones among them, files holding every value representation of the
long explicit form with empty values, and a private sequence written as an
undefined-length UN (by hand, then rewritten by DCMTK).
Usage: make_test_files.py <output-dir>
       make_test_files.py --refresh-data   (rewrites the JPEGs in tests/codec/data)
The two small JPEGs are made with PIL when it is there, else taken from
tests/codec/data."""
import io
import os
import struct
import subprocess
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian,
                         ImplicitVRLittleEndian, JPEGBaseline8Bit)

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "codec", "data")


def make_jpeg(name, pattern):
    """A 16x12 grey JPEG, baseline; from PIL, or the committed copy."""
    try:
        from PIL import Image
    except ImportError:
        with open(os.path.join(DATA, name), "rb") as f:
            return f.read()
    image = Image.new("L", (16, 12))
    image.putdata([pattern(x, y) % 256 for y in range(12) for x in range(16)])
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    return out.getvalue()


JPEGS = {"img2dcm.jpg": lambda x, y: x * 16 + y * 5,
         "fragments.jpg": lambda x, y: x * 7 + y * 11}

DUMP = r"""
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\PRIMARY]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]
(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1.1]
(0008,0020) DA [20240131]
(0008,0060) CS [OT]
(0008,1115) SQ (Sequence with explicit length)
  (fffe,e000) na (Item with explicit length)
    (0008,1150) UI [1.2.840.10008.5.1.4.1.1.7]
    (0008,1155) UI [1.2.3.4.5]
    (0040,a730) SQ (Sequence with explicit length)
      (fffe,e000) na (Item with explicit length)
        (0040,a010) CS [CONTAINS]
        (0028,0010) US 7
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
  (fffe,e00d) na (ItemDelimitationItem)
  (fffe,e000) na (Item with explicit length)
    (0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0010,0010) PN [Doe^John]
(0010,0020) LO [12345]
(0010,0030) DA (no value available)
(0018,1020) LO [SW 1.0\SW 2.1]
(0020,0013) IS [7]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 4
(0028,0011) US 4
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1052) DS [-1024]
(0028,9110) SQ (Sequence with explicit length)
  (fffe,e000) na (Item with explicit length)
    (0018,0050) DS [0.5]
    (0018,9219) SS -2\300
    (0040,9216) FL 1.5\-0.25
    (0018,9306) FD 3.25
    (0020,9057) UL 70000
    (0020,9128) UL 4294967295
    (0018,9219) SS -7
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,9096) SQ (Sequence with explicit length)
  (fffe,e000) na (Item with explicit length)
    (0028,3006) US 1\2\3
    (0040,9212) FD 2.5\-1
    (0040,9224) FD 0
    (0040,9225) FD 1
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0020,9165) AT (0010,0010)\(0028,0010)
(0054,1330) US 2
(7fe0,0010) OW 0001\0203\0405\0607\0809\0a0b\0c0d\0e0f\1011\1213\1415\1617\1819\1a1b\1c1d\1e1f
"""


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def dcmtk_files(out):
    dump = os.path.join(out, "dump.txt")
    with open(dump, "w") as f:
        f.write(DUMP.replace("(0018,9219) SS -7\n", ""))
    base = os.path.join(out, "dcmtk_dump.dcm")
    run("dump2dcm", "-q", dump, base)
    for name, opts in [("dcmtk_implicit.dcm", ["+ti"]),
                       ("dcmtk_implicit_undefined.dcm", ["+ti", "-e"]),
                       ("dcmtk_explicit_grouplength.dcm", ["+te", "+g", "-e"]),
                       ("dcmtk_big.dcm", ["+tb"]),
                       ("dcmtk_big_undefined.dcm", ["+tb", "-e"]),
                       ("dcmtk_bare_implicit.dcm", ["+ti", "-F", "-e"]),
                       ("dcmtk_bare_explicit.dcm", ["+te", "-F"])]:
        run("dcmconv", "-q", *opts, base, os.path.join(out, name))
    os.remove(dump)

    jpeg = os.path.join(out, "small.jpg")
    with open(jpeg, "wb") as f:
        f.write(make_jpeg("img2dcm.jpg", JPEGS["img2dcm.jpg"]))
    run("img2dcm", "-q", "-i", "JPEG", jpeg, os.path.join(out, "dcmtk_img2dcm_jpeg.dcm"))
    os.remove(jpeg)


def base_dataset(sop_uid):
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = sop_uid
    ds.Modality = "OT"
    ds.PatientName = "Roe^Jane"
    ds.PatientID = "P7"
    return ds


def with_meta(ds, syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = syntax
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.2.1125.99"
    ds.file_meta = meta
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    return ds


def sequence_heavy(uid):
    ds = base_dataset(uid)
    series = []
    for i in range(40):
        item = Dataset()
        item.SeriesInstanceUID = "1.2.3.%d" % (i + 1)
        item.ReferencedSOPClassUID = SECONDARY_CAPTURE
        inner = []
        for j in range(3):
            leaf = Dataset()
            leaf.ReferencedSOPInstanceUID = "1.2.3.%d.%d" % (i + 1, j + 1)
            leaf.ReferencedFrameNumber = str(j + 1)
            deepest = Dataset()
            deepest.CodeValue = "C%d" % j
            deepest.CodingSchemeDesignator = "DCM"
            deepest.CodeMeaning = "Meaning %d of %d" % (j, i)
            leaf.PurposeOfReferenceCodeSequence = Sequence([deepest])
            inner.append(leaf)
        item.ReferencedInstanceSequence = Sequence(inner)
        item.Rows = i
        series.append(item)
    ds.ReferencedSeriesSequence = Sequence(series)
    ds.OtherPatientIDsSequence = Sequence([])
    empty = Dataset()
    ds.ReferencedStudySequence = Sequence([empty])
    return ds


def pydicom_files(out):
    for name, syntax in [("pydicom_sequences.dcm", ExplicitVRLittleEndian),
                         ("pydicom_sequences_implicit.dcm", ImplicitVRLittleEndian),
                         ("pydicom_sequences_big.dcm", ExplicitVRBigEndian)]:
        ds = with_meta(sequence_heavy("1.2.826.0.1.3680043.2.1125.2." + str(len(name))), syntax)
        ds.save_as(os.path.join(out, name), write_like_original=False)

    ds = base_dataset("1.2.826.0.1.3680043.2.1125.3")
    ds.Rows, ds.Columns = 12, 16
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    jpeg = make_jpeg("fragments.jpg", JPEGS["fragments.jpg"])
    ds.NumberOfFrames = 1
    # One frame split into three fragments, after an empty offset table.
    ds.PixelData = encapsulate([jpeg], fragments_per_frame=3, has_bot=False)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    with_meta(ds, JPEGBaseline8Bit)
    ds.save_as(os.path.join(out, "pydicom_jpeg_fragments.dcm"), write_like_original=False)

    bare = base_dataset("1.2.826.0.1.3680043.2.1125.4")
    bare.is_little_endian, bare.is_implicit_VR = True, True
    bare.save_as(os.path.join(out, "pydicom_bare_implicit.dcm"), write_like_original=True)


def modern_long_forms(uid):
    """Each value representation that has the long explicit form today, and an
    empty one as the last element of the data set."""
    ds = base_dataset(uid)
    ds.LongCodeValue = "LONG-CODE-" + "X" * 70
    ds.add_new(0x0040A0B0, "US", [1, 2, 3])
    ds.add_new(0x00660022, "OD", struct.pack("<3d", 1.5, -2.25, 1e10))
    ds.add_new(0x00181638, "OF", struct.pack("<4f", 0.5, -1.0, 3.25, 7.0))
    ds.add_new(0x00660040, "OL", struct.pack("<3I", 1, 70000, 4294967295))
    ds.add_new(0x00720081, "OV", struct.pack("<2Q", 1, 1 << 40))
    ds.add_new(0x00720082, "SV", [-5, 1 << 40])
    ds.add_new(0x00720083, "UV", [7, 1 << 50])
    ds.add_new(0x00081190, "UR", "http://archive.example/wado?study=1.2.3")
    ds.add_new(0x00201041, "DS", "")
    ds.add_new(0x00280010, "US", None)   # zero-length numbers
    ds.add_new(0x00280030, "DS", None)
    ds.add_new(0x00181063, "DS", "12.5")
    ds.add_new(0x00189219, "SS", None)
    ds.add_new(0x00209165, "AT", [0x00181063, 0x00280010])
    ds.add_new(0x00209128, "UL", None)
    ds.add_new(0x00400500, "SQ", Sequence([]))      # empty sequence
    ds.add_new(0x00400501, "SQ", Sequence([Dataset()]))  # one empty item
    item = Dataset()
    item.Rows = 512
    item.add_new(0x00209165, "AT", [0x00181063])
    item.add_new(0x00181638, "OF", struct.pack("<2f", 2.5, -0.5))
    item.add_new(0x00720082, "SV", [-3])
    ds.add_new(0x00089215, "SQ", Sequence([item]))
    ds.add_new(0x7FE00008, "OF", b"")               # empty long form, last
    return ds


def write_undefined_un(path, big):
    """A private sequence written as UN of undefined length, its items in implicit
    VR little endian, inside an explicit little or big endian file."""
    order = ">" if big else "<"
    syntax = b"1.2.840.10008.1.2.2\0" if big else b"1.2.840.10008.1.2.1\0"

    def short(g, e, vr, value, o):
        return struct.pack(o + "HH", g, e) + vr + struct.pack(o + "H", len(value)) + value

    meta = short(2, 1, b"OB", b"", "<")[:6] + b"\0\0" + struct.pack("<I", 2) + b"\0\1"
    meta += short(2, 2, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0", "<")
    meta += short(2, 3, b"UI", b"1.2.826.0.1.3680043.2.1125.66\0", "<")
    meta += short(2, 0x10, b"UI", syntax, "<")
    body = short(8, 0x16, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0", order)
    body += short(8, 0x18, b"UI", b"1.2.826.0.1.3680043.2.1125.66\0", order)
    body += short(9, 0x10, b"LO", b"ACME", order)
    body += struct.pack(order + "HH", 9, 0x1010) + b"UN\0\0" + struct.pack(order + "I", 0xFFFFFFFF)
    inner = struct.pack("<HHI", 9, 0x1011, 4) + b"AB12"
    inner += struct.pack("<HHI", 0x10, 0x20, 2) + b"P9"
    body += struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + inner
    body += struct.pack("<HHI", 0xFFFE, 0xE00D, 0)
    body += struct.pack("<HHI", 0xFFFE, 0xE000, len(inner)) + inner
    body += struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    body += short(0x10, 0x10, b"PN", b"Un^Known", order)
    body += short(0x28, 0x10, b"US", struct.pack(order + "H", 512), order)
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM")
        f.write(short(2, 0, b"UL", struct.pack("<I", len(meta)), "<") + meta + body)


def modern_files(out):
    for name, syntax in [("pydicom_modern.dcm", ExplicitVRLittleEndian),
                         ("pydicom_modern_big.dcm", ExplicitVRBigEndian)]:
        ds = with_meta(modern_long_forms("1.2.826.0.1.3680043.2.1125.5." + str(len(name))), syntax)
        ds.save_as(os.path.join(out, name), write_like_original=False)
    write_undefined_un(os.path.join(out, "raw_undefined_un.dcm"), False)
    write_undefined_un(os.path.join(out, "raw_undefined_un_big.dcm"), True)
    # The same contents as DCMTK writes them again.
    for source, name, opts in [("pydicom_modern.dcm", "dcmtk_modern_big.dcm", ["+tb"]),
                               ("pydicom_modern.dcm", "dcmtk_modern_implicit.dcm", ["+ti"]),
                               ("raw_undefined_un.dcm", "dcmtk_private_sequence_implicit.dcm", ["+ti", "-e"]),
                               ("raw_undefined_un_big.dcm", "dcmtk_private_sequence_explicit.dcm", ["+te"])]:
        run("dcmconv", "-q", *opts, os.path.join(out, source), os.path.join(out, name))


def main():
    if sys.argv[1:] == ["--refresh-data"]:
        for name, pattern in JPEGS.items():
            with open(os.path.join(DATA, name), "wb") as f:
                f.write(make_jpeg(name, pattern))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    dcmtk_files(out)
    pydicom_files(out)
    modern_files(out)


if __name__ == "__main__":
    main()
