"""Turns Google Benchmark CSV on stdin into rows of the bench table."""
import csv
import sys

lines = [l for l in sys.stdin if l.strip()]
start = next((i for i, l in enumerate(lines) if l.startswith("name,")), None)
if start is not None:
    for row in csv.DictReader(lines[start:]):
        unit = row.get("time_unit") or "ns"
        print(f"{row['name']:<60} {float(row['real_time']):14.3f}  {unit}")
