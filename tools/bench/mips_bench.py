#!/usr/bin/env python3
"""MIPS32r2 instructions of the bench workloads, counted under qemu-mipsel.

Builds the file system (fs/) at -Os for MIPS32r2 little-endian with the
workload program tools/bench/mips/workloads_mips.cpp (statically linked,
mipsel-linux-gnu-g++), and the counting plugin tools/bench/mips/insn_count.c
for qemu-user with the PC's C compiler. The plugin counts the instructions
executed in the file system's code and in the C library routines the file
system calls (memcpy, memset, ... : their address ranges come from the linker
map and the symbol table), between the program's markers around each
workload. The workloads run on the FAT32 volume of the bench (mkfs.fat,
512 MiB, 4 KiB clusters) held on a RAM disk whose copies are its own loops.

Prints the counts beside the reference's MIPS32r2 -Os figures; skips with a
message (exit status 0) when qemu-mipsel, mipsel-linux-gnu-g++, a C compiler
or mkfs.fat is missing.

Usage: mips_bench.py [--out-dir DIR] [--json] [--opt -Os] [--only ID,...]
"""

import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
PREFIX = "mipsel-linux-gnu-"
ARCH_FLAGS = ["-march=mips32r2", "-EL"]
CODE_FLAGS = ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics",
              "-ffunction-sections", "-fdata-sections", "-Wall", "-Wextra"]

# The reference's MIPS32r2 instructions (file system + C library copy routines,
# under qemu-mipsel) at -Os and -O2; None where it gives none.
REFERENCE = {
    "-Os": {"W1-512": 438e3, "W1-100": 3.01e6, "W1-32K": 125e3, "W2-512": 332e3, "W2-100": 2.74e6},
    "-O2": {"W1-512": 416e3, "W1-100": 2.91e6, "W1-32K": 117e3, "W2-512": 306e3, "W2-100": 2.64e6},
}
LABELS = {
    "W1-512": "write 1 MiB, 512-byte calls", "W1-100": "write 1 MiB, 100-byte calls",
    "W1-32K": "write 1 MiB, 32 KiB calls", "W2-512": "read 1 MiB, 512-byte calls",
    "W2-100": "read 1 MiB, 100-byte calls", "W3": "mkdir, create 200, list, delete 200",
    "W4": "mkdir 3 levels, chdir, getcwd, 14-byte file", "W5": "1,000 random 512-byte overwrites",
}


def run(cmd, **kw):
    return subprocess.run(cmd, text=True, capture_output=True, **kw)


def skip(message):
    print(f"MIPS32r2 instruction counts skipped: {message}")
    sys.exit(0)


def fail(message, log=""):
    if log:
        print(log, file=sys.stderr)
    print(f"mips_bench: {message}", file=sys.stderr)
    sys.exit(1)


def build(out, opt):
    """The program and the plugin; returns (program, plugin, object files of fs/)."""
    obj_dir = out / "obj"
    obj_dir.mkdir(parents=True, exist_ok=True)
    includes = [f"-I{ROOT / d}" for d in ("include", "include/fsio", "fs")]
    objects = []
    for src in sorted((ROOT / "fs").glob("*.cpp")):
        obj = obj_dir / (src.stem + ".o")
        r = run([f"{PREFIX}g++", *ARCH_FLAGS, opt, *CODE_FLAGS, *includes, "-c", str(src), "-o", str(obj)])
        if r.returncode != 0:
            fail(f"{src.name} does not build for MIPS32r2", r.stderr)
        objects.append(obj)
    program = out / "workloads_mips"
    # The program's own loops stay loops: no C library call of its own between the markers.
    r = run([f"{PREFIX}g++", *ARCH_FLAGS, opt, *CODE_FLAGS, *includes, "-fno-tree-loop-distribute-patterns", "-static",
             f"-Wl,-Map={out / 'workloads_mips.map'}", "-Wl,--gc-sections",
             str(ROOT / "tools/bench/mips/workloads_mips.cpp"), *map(str, objects), "-o", str(program)])
    if r.returncode != 0:
        fail("the MIPS32r2 workload program does not link", r.stderr)
    plugin = out / "insn_count.so"
    cc = shutil.which("cc") or shutil.which("gcc")
    r = run([cc, "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", str(ROOT / "tools/bench/mips/insn_count.c"),
             "-o", str(plugin)])
    if r.returncode != 0:
        fail("the counting plugin does not build", r.stderr)
    return program, plugin, objects


def fs_ranges(map_file, objects):
    """Address ranges of the input sections the linker took from fs/ objects."""
    names = {str(o) for o in objects}
    ranges = []
    lines = map_file.read_text().splitlines()
    section_re = re.compile(r"^ (\.text\S*)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+))?\s*$")
    place_re = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)\s*$")
    for i, line in enumerate(lines):
        m = section_re.match(line)
        if not m:
            continue
        if m.group(2):
            addr, size, path = m.group(2), m.group(3), m.group(4)
        elif i + 1 < len(lines) and (p := place_re.match(lines[i + 1])):
            addr, size, path = p.groups()
        else:
            continue
        if path in names and int(size, 16) > 0 and int(addr, 16) != 0:
            ranges.append((int(addr, 16), int(addr, 16) + int(size, 16)))
    return ranges


def libc_routines(program, objects):
    """Ranges of the C library routines the fs/ objects call, found in the program."""
    undefined = set()
    for o in objects:
        for line in run([f"{PREFIX}nm", "-u", str(o)]).stdout.splitlines():
            parts = line.split()
            if len(parts) == 2:
                undefined.add(parts[1])
    defined_in_fs = set()
    for line in run([f"{PREFIX}nm", "--defined-only", *map(str, objects)]).stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            defined_in_fs.add(parts[2])
    wanted = {u for u in undefined - defined_in_fs if not u.startswith("_Z") and not u.startswith("ZAVO_SDSPI_")}
    found = {}
    for line in run([f"{PREFIX}nm", "-S", "--defined-only", str(program)]).stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "TtWi" and parts[3] in wanted:
            start, size = int(parts[0], 16), int(parts[1], 16)
            if size > 0:
                found[parts[3]] = (start, start + size)
    return found


def markers(program):
    addr = {}
    for line in run([f"{PREFIX}nm", str(program)]).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in ("fsio_mark_start", "fsio_mark_stop"):
            addr[parts[2]] = int(parts[0], 16)
    if len(addr) != 2:
        fail("the program has no markers")
    return addr["fsio_mark_start"], addr["fsio_mark_stop"]


def make_volume(out):
    image = out / "fat32.img"
    image.unlink(missing_ok=True)
    mkfs = shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat"
    r = run([mkfs, "-F", "32", "-s", "8", "-S", "512", "-f", "2", "-i", "2545F491", "-C", str(image),
             str(512 * 1024)])
    if r.returncode != 0:
        fail("mkfs.fat failed", r.stderr)
    return image


def count(program, plugin, ranges_file, image, only):
    log = ranges_file.parent / "qemu.log"
    log.unlink(missing_ok=True)
    cmd = ["qemu-mipsel", "-cpu", "24Kf", "-d", "plugin", "-D", str(log),
           "-plugin", f"{plugin},ranges={ranges_file}", str(program), str(image)]
    results = []
    for ident in only:
        r = run(cmd + [ident])
        text = log.read_text() if log.exists() else ""
        counts = [int(c) for c in re.findall(r"^count (\d+)$", text, re.M)]
        lines = [l for l in r.stdout.splitlines() if l.strip()]
        if r.returncode not in (0, 1) or len(counts) != 1 or len(lines) != 1:
            fail(f"the counting run of {ident} failed (exit {r.returncode})", r.stdout + r.stderr + text)
        ok = lines[0].endswith(" ok")
        results.append({"id": ident, "instructions": counts[0], "check_ok": ok,
                        "note": "" if ok else lines[0].split(" ", 1)[1]})
    return results


def fmt(v):
    if v is None:
        return "-"
    return f"{v / 1e6:.2f} M" if v >= 1e6 else f"{v / 1e3:.0f} k"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--out-dir", type=Path, default=ROOT / "build" / "bench" / "mips32")
    parser.add_argument("--opt", default="-Os", help="optimisation level of the file system and the program")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--only", default=",".join(LABELS), help="workload ids, comma-separated")
    args = parser.parse_args()

    for tool, package in (("qemu-mipsel", "qemu-user"), (f"{PREFIX}g++", "g++-mipsel-linux-gnu")):
        if shutil.which(tool) is None:
            skip(f"{tool} not installed (Debian package {package})")
    if shutil.which("cc") is None and shutil.which("gcc") is None:
        skip("no C compiler for the counting plugin")
    if shutil.which("mkfs.fat") is None and not Path("/usr/sbin/mkfs.fat").exists():
        skip("mkfs.fat not installed (Debian package dosfstools)")
    version = run(["qemu-mipsel", "--version"]).stdout.split("\n", 1)[0]
    if "-plugin" not in run(["qemu-mipsel", "--help"]).stdout:
        skip(f"{version} takes no TCG plugins")

    out = args.out_dir.resolve()
    out.mkdir(parents=True, exist_ok=True)
    program, plugin, objects = build(out, args.opt)
    ranges = fs_ranges(out / "workloads_mips.map", objects)
    if not ranges:
        fail("no file-system code found in the linker map")
    libc = libc_routines(program, objects)
    start, stop = markers(program)
    ranges_file = out / "ranges.txt"
    with ranges_file.open("w") as f:
        for a, b in ranges + list(libc.values()):
            f.write(f"range {a:x} {b:x}\n")
        f.write(f"start {start:x}\nstop {stop:x}\n")
    image = make_volume(out)
    # Ids of the PC bench that have no MIPS32r2 run (K100, DRV-..., ...) are passed over.
    results = count(program, plugin, ranges_file, image, [i for i in args.only.split(",") if i in LABELS])
    image.unlink(missing_ok=True)
    reference = REFERENCE.get(args.opt, {})

    if args.json:
        print(json.dumps({"target": "MIPS32r2 little-endian", "optimisation_level": args.opt,
                          "emulator": version, "c_library_routines": sorted(libc),
                          "workloads": [dict(r, reference=reference.get(r["id"])) for r in results]}, indent=2))
    else:
        text_bytes = sum(b - a for a, b in ranges)
        print(f"MIPS32r2 little-endian, file system at {args.opt} (mipsel-linux-gnu-g++, -march=mips32r2), "
              f"FAT32 512 MiB, 4 KiB clusters;")
        print(f"instructions executed in the file system's code ({text_bytes} bytes) and in the C library "
              f"routines it calls ({', '.join(sorted(libc))}),")
        print(f"counted under {version} with a TCG plugin; the peer's figures at the same level.")
        print()
        print(f"{'workload':<48} {'instr':>9} {'peer':>9} {'ours/peer':>10}")
        for r in results:
            ref = reference.get(r["id"])
            ratio = f"{r['instructions'] / ref * 100:.0f}%" if ref else "-"
            name = f"{r['id']} {LABELS.get(r['id'], '')}"
            print(f"{name:<48} {fmt(r['instructions']):>9} {fmt(ref):>9} {ratio:>10}")
            if not r["check_ok"]:
                print(f"  CHECK FAILED: {r['note']}")
    return 0 if all(r["check_ok"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
