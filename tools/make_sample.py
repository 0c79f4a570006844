#!/usr/bin/python3
"""Writes secondary capture sample files with pydicom: a small grey image
for the demo, a series for the store tests, large images for the benchmark.

usage: make_sample.py OUT [PIXEL_BYTES [COUNT]]
With COUNT above 1, OUT is a directory that receives img_0001.dcm ... each
with its own SOP instance UID. Files are explicit VR little endian."""
import math
import os
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "2.25.2718281828459045235"  # UUID-derived root, sample UIDs only
SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def sample(pixel_bytes, number):
    side = max(2, int(math.sqrt(pixel_bytes)))
    rows, columns = side, pixel_bytes // side + (pixel_bytes // side) % 2
    ds = Dataset()
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = f"{ROOT}.1.{number}"
    ds.StudyInstanceUID = f"{ROOT}.1"
    ds.SeriesInstanceUID = f"{ROOT}.1.0"
    ds.PatientName = "SAMPLE^DEMO"
    ds.PatientID = "12345"
    ds.StudyDate = "20240102"
    ds.Modality = "OT"
    ds.SeriesNumber = "1"
    ds.InstanceNumber = str(number)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    size = rows * columns
    ds.PixelData = (bytes(range(256)) * (size // 256 + 1))[:size]
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    pixel_bytes = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    if count == 1:
        sample(pixel_bytes, 1).save_as(out, write_like_original=False)
        return
    os.makedirs(out, exist_ok=True)
    for n in range(1, count + 1):
        sample(pixel_bytes, n).save_as(os.path.join(out, f"img_{n:04d}.dcm"), write_like_original=False)


main()
