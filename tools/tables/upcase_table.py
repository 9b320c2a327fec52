#!/usr/bin/env python3
"""Writes fs/direntry_upcase.inc: the simple upper-case mapping of the Basic
Multilingual Plane as runs, for the long-name comparison of fs/direntry_longname.cpp.

A run is a first code unit, a length and a step (1: every unit of the run,
2: every other one, the lower-case halves of alternating pairs), and the
offset that takes each unit of the run to its capital. Offsets repeat, so
each run names its offset by index into a short table.
Run: python3 tools/tables/upcase_table.py > fs/direntry_upcase.inc
"""
import unicodedata

mapping = {}
for c in range(0x10000):
    if 0xD800 <= c < 0xE000:
        continue
    u = chr(c).upper()
    if len(u) == 1 and ord(u) != c and ord(u) < 0x10000:
        mapping[c] = ord(u) - c

left = dict(mapping)
runs = []
for c in sorted(mapping):
    if c not in left:
        continue
    d = left[c]
    n1 = 1
    while left.get(c + n1) == d and n1 < 127:
        n1 += 1
    n2 = 1
    while left.get(c + 2 * n2) == d and (c + 2 * n2 - 1) not in left and n2 < 127:
        n2 += 1
    if n2 > n1:
        runs.append((c, n2, 2, d))
        for k in range(n2):
            del left[c + 2 * k]
    else:
        runs.append((c, n1, 1, d))
        for k in range(n1):
            del left[c + k]
runs.sort()
deltas = sorted(set(r[3] for r in runs))
assert len(deltas) < 256

print("// Written by tools/tables/upcase_table.py (Unicode %s): do not edit." % unicodedata.unidata_version)
print("// %d code units with a simple capital, in %d runs." % (len(mapping), len(runs)))
print("constexpr WORD kUpcaseStart[] = {")
print("    " + ", ".join("0x%04X" % r[0] for r in runs) + "};")
print("// Length of the run, with 0x80 for a run of every other unit.")
print("constexpr BYTE kUpcaseLength[] = {")
print("    " + ", ".join(str(r[1] | (0x80 if r[2] == 2 else 0)) for r in runs) + "};")
print("constexpr BYTE kUpcaseOffsetOf[] = {")
print("    " + ", ".join(str(deltas.index(r[3])) for r in runs) + "};")
print("// Added modulo 2^16.")
print("constexpr WORD kUpcaseOffset[] = {")
print("    " + ", ".join("0x%04X" % (d & 0xFFFF) for d in deltas) + "};")
