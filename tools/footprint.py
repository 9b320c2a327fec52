#!/usr/bin/env python3
"""Flash, static RAM and worst-case stack of the firmware, per target.

Builds the firmware code alone (fs/, media/, app/) the way a chip build does:
freestanding, -Os, no exceptions, no RTTI, no heap, for each target:

  mips32    MIPS32r2 little-endian (mipsel-linux-gnu-, the reference chip)
  cortex-m  Cortex-M3, Thumb-2 (arm-none-eabi-)

and links these images:

  demonstration  what main (app/) reaches: file system, SD driver and app/
  file system    the file system alone (fs/): every public call the build has
                 and what it reaches, without the SD driver and the C library
  SD driver      the SD driver alone (media/): its media operations

The file system is built once per configuration of <fsio/config.h>:
default, read-only, no format, no directory calls, no search, a data
logger's build (no format, no search; its image has only FSInit, FSfopen,
FSfwrite, FSfflush, FSfclose and FSmkdir as roots), long names on (what they
cost over the default) and every feature on (the settings of the host-all
preset). The demonstration and the SD driver are
measured in the default configuration.

Then it reports for each

  flash      .text + .rodata (+ the initial values of .data, which live in flash)
  static RAM .data + .bss, with the largest objects
  stack      the worst-case depth from the image's roots, taken from the
             compiler's own call graph and frame sizes (-fcallgraph-info=su); a
             routine outside the firmware (board operation, C library leaf,
             compiler helper) counts at a fixed allowance

and fails when static RAM plus the worst-case stack exceeds the RAM budget,
when the stack depth has no bound (recursion, indirect calls, dynamic frames), or
when the code pulls in what the firmware may not use (heap, exceptions, RTTI,
stdio). The summary table at the end is the README's resource table.

Usage: footprint.py [--target mips32|cortex-m|all] [--configs NAME,...] [--src-root DIR]
                    [--out-dir DIR] [--allowance BYTES] [--ram BYTES] [--top N]
                    [--cross-prefix PREFIX] [--readme]
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

FIRMWARE_DIRS = ("fs", "media", "app")
INCLUDE_DIRS = ("fs", "media", "board", "app", "include", "include/fsio")
PUBLIC_HEADERS = ("include/fsio/fsio.h", "include/fsio/FSIO.hpp", "fs/FSIO.hpp")
BOARD_HEADERS = ("include/fsio/port.hpp",)
MEDIA_HEADERS = ("include/fsio/SD-SPI.hpp",)


class Target:
    def __init__(self, key, label, prefix, flags, package, helpers):
        self.key = key
        self.label = label
        self.prefix = prefix
        self.flags = flags          # code generation flags, for compiling and linking
        self.package = package      # Debian package of the compilers
        self.helpers = helpers      # compiler helper routines of the target


TARGETS = {
    # A bare-metal image: absolute addressing, no GOT, no small-data register.
    "mips32": Target("mips32", "MIPS32r2 little-endian", "mipsel-linux-gnu-",
                     ["-march=mips32r2", "-EL", "-mno-abicalls", "-fno-pic", "-G0"],
                     "g++-mipsel-linux-gnu", re.compile(r"^$")),
    "cortex-m": Target("cortex-m", "Cortex-M3 Thumb-2", "arm-none-eabi-",
                       ["-mcpu=cortex-m3", "-mthumb"], "gcc-arm-none-eabi",
                       re.compile(r"^(__aeabi_\w+|__gnu_thumb1_case_\w+)$")),
}

# The calls of a data logger that appends to files in a directory of its own.
LOGGER_CALLS = ("FSInit", "FSfopen", "FSfwrite", "FSfflush", "FSfclose", "FSmkdir")


class Config:
    def __init__(self, key, label, settings, roots=None):
        self.key = key
        self.label = label
        self.settings = settings    # {macro: value} written into the configuration header
        self.roots = roots          # public calls the file-system image starts from (None: all)


# The configurations of <fsio/config.h> the report builds; "all" takes the
# settings of the host-all preset.
CONFIGS = [
    Config("default", "default", {}),
    Config("read-only", "read-only", {"FSIO_READ_ONLY": "1"}),
    Config("no-format", "no format", {"FSIO_USE_FORMAT": "0"}),
    Config("no-dirs", "no directory calls", {"FSIO_USE_DIRS": "0"}),
    Config("no-search", "no search", {"FSIO_USE_SEARCH": "0"}),
    Config("logger", "logger", {"FSIO_USE_FORMAT": "0", "FSIO_USE_SEARCH": "0"}, LOGGER_CALLS),
    Config("long-names", "long names", {"FSIO_USE_LFN": "1"}),
    Config("all", "all features on", None),
]


def all_features_settings(root):
    """The host-all preset's settings of the options <fsio/config.h> defines."""
    presets = root / "CMakePresets.json"
    config_h = root / "include" / "fsio" / "config.h"
    if not presets.exists() or not config_h.exists():
        return {}
    options = set(re.findall(r"#ifndef (FSIO_\w+)", config_h.read_text()))
    for preset in json.loads(presets.read_text()).get("configurePresets", []):
        if preset.get("name") == "host-all":
            values = {}
            for name, value in preset.get("cacheVariables", {}).items():
                if name in options:
                    values[name] = {"ON": "1", "OFF": "0"}.get(str(value).upper(), str(value))
            return values
    return {}

COMPILE_FLAGS = [
    "-std=c++20",
    "-Os", "-ffreestanding", "-fno-exceptions", "-fno-rtti",
    "-fno-threadsafe-statics", "-fno-stack-protector",
    "-fno-asynchronous-unwind-tables",
    "-ffunction-sections", "-fdata-sections",
    "-fcallgraph-info=su",
    "-Wall", "-Wextra",
]
LINK_FLAGS = [
    "-nostdlib", "-static", "-Wl,--gc-sections", "-Wl,--build-id=none",
    # Board operations and C library leaves are not part of this image; they are
    # listed in the report instead.
    "-Wl,--unresolved-symbols=ignore-all",
]

# Routines the firmware may call that live outside it, counted at the allowance.
C_LIBRARY = {
    "memset", "memcpy", "memmove", "memcmp", "memchr",
    "strlen", "strnlen", "strcpy", "strncpy", "strcat", "strncat", "strcmp",
    "strncmp", "strchr", "strrchr", "strstr", "strspn", "strcspn", "strpbrk",
    "toupper", "tolower", "isalpha", "isdigit", "isalnum", "isspace", "isupper",
    "islower", "isprint", "ispunct", "isxdigit", "isgraph", "iscntrl",
    "__ctype_b_loc", "__ctype_toupper_loc", "__ctype_tolower_loc",
}
COMPILER_HELPER = re.compile(r"^__(u?(div|mod)di3|ashldi3|ashrdi3|lshrdi3|muldi3|"
                             r"clz[sd]i2|ctz[sd]i2|popcount[sd]i2|bswap[sd]i2|"
                             r"cmpdi2|ucmpdi2|negdi2)$")
# What freestanding firmware without heap, exceptions, RTTI or stdio never needs.
FORBIDDEN = re.compile(r"^(_Zn[wa]|_Zd[la]|malloc$|calloc$|realloc$|free$|"
                       r"__cxa_|_Unwind_|__gxx_personality|_ZTI|_ZTV|_ZTS|"
                       r"__dynamic_cast|printf$|sprintf$|snprintf$|puts$|putchar$|"
                       r"fprintf$|fputs$|fwrite$|fopen$|__assert|abort$|exit$|"
                       r"__stack_chk_|atexit$|_ZSt)")


def run(cmd, **kw):
    return subprocess.run(cmd, check=False, text=True, capture_output=True, **kw)


def fail_tool(message):
    print(f"footprint: {message}", file=sys.stderr)
    sys.exit(2)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declared_functions(header_paths):
    """Names followed by '(' in the given headers: the candidates for public calls."""
    names = set()
    for path in header_paths:
        if path.exists():
            names |= set(re.findall(r"\b([A-Za-z_]\w*)\s*\(", strip_comments(path.read_text())))
    return names


# ---------------------------------------------------------------- call graph

NODE_RE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE_RE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
FRAME_RE = re.compile(r"\\n(\d+) bytes \(([^)]*)\)")


class Function:
    def __init__(self, title, name, frame, kind, unit):
        self.title = title      # linkage name, "unit:name" for internal linkage
        self.name = name        # readable name
        self.frame = frame      # bytes of its own frame
        self.kind = kind        # "static", "dynamic", "dynamic,bounded"
        self.unit = unit
        self.callees = []       # titles as written in the unit


def readable_name(label):
    first = label.split("\\n", 1)[0]
    match = re.search(r"([\w:~<>{}]+)\s*\(", first)
    return match.group(1) if match else first


def name_routines(prefix, routines):
    """Readable names from the linkage names: the compiler's labels of clones
    (.constprop, .isra) lose the routine's name."""
    titles = list(routines)
    mangled = [t.rsplit(":", 1)[-1] for t in titles]
    for title, text in zip(titles, demangle(prefix, mangled)):
        text = text.replace("(anonymous namespace)", "{anonymous}")
        if text.startswith("_Z"):
            continue  # not demangled: keep the label's name
        routines[title].name = text.split("(", 1)[0].split(" [clone", 1)[0]


def load_call_graph(ci_files):
    """Functions defined in the firmware by title, and the names of external nodes."""
    defined = {}
    external = {}
    for ci in ci_files:
        unit = ci.name
        current = {}
        edges = []
        for line in ci.read_text().splitlines():
            node = NODE_RE.match(line)
            if node:
                title, label = node.groups()
                frame = FRAME_RE.search(label)
                if frame:
                    current[title] = Function(title, readable_name(label), int(frame.group(1)),
                                              frame.group(2), unit)
                else:
                    external.setdefault(title, readable_name(label))
                continue
            edge = EDGE_RE.match(line)
            if edge:
                edges.append(edge.groups())
        for source, target in edges:
            if source in current:
                current[source].callees.append(target)
        for title, fn in current.items():
            # Inline functions may be emitted by several units; keep the larger frame.
            if title not in defined or defined[title].frame < fn.frame:
                if title in defined:
                    fn.callees = sorted(set(fn.callees) | set(defined[title].callees))
                defined[title] = fn
    return defined, external


class StackAnalysis:
    def __init__(self, defined, external, allowance, hooks=False):
        self.defined = defined
        # With the everyday calls or the lock hooks, the library calls routines
        # the port hands it (the clock, the lock and unlock): an indirect call
        # is one of those, outside the firmware, counted at the allowance.
        self.hooks = hooks
        self.external = external
        self.allowance = allowance
        self.memo = {}
        self.problems = []      # reasons the depth has no bound
        self.externals_used = set()

    def depth(self, title, on_path=()):
        """(bytes, call chain) of the deepest path starting at title."""
        if title in self.memo:
            return self.memo[title]
        if title == "__indirect_call":
            caller = self.defined[on_path[-1]].name if on_path else "?"
            if self.hooks:
                self.externals_used.add("a hook of the port")
                return (self.allowance, [f"a hook of the port, from {caller} (allowance)"])
            self.problems.append(f"indirect call in {caller}: its depth has no bound")
            return (0, ["<indirect call>"])
        fn = self.defined.get(title)
        if fn is None:
            name = self.external.get(title, title)
            self.externals_used.add(name)
            return (self.allowance, [f"{name} (allowance)"])
        if title in on_path:
            cycle = [self.defined[t].name for t in on_path[on_path.index(title):]] + [fn.name]
            self.problems.append("recursion: " + " > ".join(cycle))
            return (0, [f"{fn.name} (recursion)"])
        if fn.kind != "static":
            self.problems.append(f"{fn.name} has a {fn.kind} stack frame")
        best = (0, [])
        for callee in fn.callees:
            sub = self.depth(callee, on_path + (title,))
            if sub[0] > best[0]:
                best = sub
        result = (fn.frame + best[0], [fn.name] + best[1])
        # Results reached while a cycle was open are not memoised: they depend on the path.
        if not any(p.startswith("recursion") for p in self.problems):
            self.memo[title] = result
        return result


# ---------------------------------------------------------------- build

def compile_sources(root, out_dir, sources, target, extra=()):
    includes = [f"-I{root / d}" for d in INCLUDE_DIRS]
    (out_dir / "obj").mkdir(parents=True, exist_ok=True)

    def one(src):
        rel = src.relative_to(root)
        obj = out_dir / "obj" / (str(rel).replace("/", "_") + ".o")
        result = run([f"{target.prefix}g++", *target.flags, *COMPILE_FLAGS, *extra, *includes,
                      "-c", str(src), "-o", str(obj)])
        return rel, obj, result

    objects = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for rel, obj, result in pool.map(one, sources):
            if result.stderr.strip():
                print(result.stderr.rstrip(), file=sys.stderr)
            if result.returncode != 0:
                fail_tool(f"{rel} does not compile for {target.label} as freestanding code")
            objects.append(obj)
    return objects


def defined_symbols(prefix, objects):
    result = run([f"{prefix}nm", "--defined-only", *map(str, objects)])
    return {line.split()[-1] for line in result.stdout.splitlines() if len(line.split()) >= 3}


def undefined_symbols(prefix, objects):
    result = run([f"{prefix}nm", "-u", *map(str, objects)])
    names = set()
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            names.add(parts[1])
    return names - defined_symbols(prefix, objects)


def demangle(prefix, symbols):
    if not symbols:
        return []
    result = run([f"{prefix}c++filt"], input="\n".join(symbols) + "\n")
    return result.stdout.splitlines()


def link(target, objects, elf, roots):
    keep = [f"-Wl,--undefined={r}" for r in roots]
    entry = ["-Wl,-e,main"] if "main" in roots else ["-Wl,-e,0"]
    result = run([f"{target.prefix}g++", *target.flags, *LINK_FLAGS, *entry, *keep,
                  *map(str, objects), "-o", str(elf)])
    if result.returncode != 0:
        print(result.stderr, file=sys.stderr)
        fail_tool("the firmware image does not link")


def section_sizes(prefix, elf):
    result = run([f"{prefix}size", "-A", str(elf)])
    sizes = {}
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith(".") and parts[1].isdigit():
            sizes[parts[0]] = int(parts[1])
    return sizes


def static_objects(prefix, elf):
    result = run([f"{prefix}nm", "-S", "--size-sort", "-C", str(elf)])
    objects = []
    for line in result.stdout.splitlines():
        match = re.match(r"^[0-9a-f]+ ([0-9a-f]+) ([bBdDgGsSvVu]) (.*)$", line)
        if match:
            objects.append((int(match.group(1), 16), match.group(3)))
    return sorted(objects, reverse=True)


# ---------------------------------------------------------------- report

class Image:
    """One linked image: its roots, sizes and worst-case stack."""

    def __init__(self, name, roots, config="default"):
        self.name = name
        self.config = config    # label of the configuration of <fsio/config.h>
        self.roots = roots      # [(readable name, title)]
        self.flash = self.ram = self.data = self.bss = self.text = self.rodata = 0
        self.stack = 0
        self.stack_rows = []
        self.objects = []


def measure(target, objects, out_dir, image, analysis):
    elf = out_dir / f"{image.name.replace(' ', '_').replace('(', '').replace(')', '')}.elf"
    link(target, objects, elf, [title for _, title in image.roots])
    sizes = section_sizes(target.prefix, elf)

    def total(pattern):
        return sum(v for k, v in sizes.items() if re.match(pattern, k))
    image.text = total(r"^\.(text|init|fini|ARM\.ex)")
    image.rodata = total(r"^\.rodata")
    image.data = total(r"^\.s?data")
    image.bss = total(r"^\.s?bss|^\.scommon")
    image.flash = image.text + image.rodata + image.data
    image.ram = image.data + image.bss
    for name, title in image.roots:
        depth, chain = analysis.depth(title)
        image.stack_rows.append((name, depth, chain))
    image.stack = max((d for _, d, _ in image.stack_rows), default=0)
    image.objects = static_objects(target.prefix, elf)


def analyse(target, root, out_dir, args, configs):
    """Builds and measures the images of one target; returns (images, failures)."""
    if run(["sh", "-c", f"command -v {target.prefix}g++"]).returncode != 0:
        fail_tool(f"{target.prefix}g++ not found (Debian package {target.package})")
    sources = sorted(p for d in FIRMWARE_DIRS for p in (root / d).glob("*.cpp"))
    if not sources:
        fail_tool(f"no firmware sources under {root}")
    for stale in (out_dir / "obj").glob("*") if (out_dir / "obj").exists() else []:
        stale.unlink()
    objects = compile_sources(root, out_dir, sources, target)
    ci_files = [o.with_suffix(".ci") for o in objects]
    ci_files = [c for c in ci_files if c.exists()]

    prefix = target.prefix
    defined, external = load_call_graph(ci_files)
    name_routines(prefix, defined)
    public_names = declared_functions([root / h for h in PUBLIC_HEADERS])
    board_names = declared_functions(sorted((root / "board").glob("*.hpp")) +
                                     [root / h for h in BOARD_HEADERS])
    media_names = declared_functions([root / h for h in MEDIA_HEADERS])

    def public_calls(graph):
        # Global functions with external linkage named in the public header.
        return sorted((fn.name, title) for title, fn in graph.items()
                      if ":" not in fn.title and "::" not in fn.name and fn.name in public_names)

    def objects_of(objs, directory):
        return [o for o in objs if o.name.startswith(directory + "_")]

    public = public_calls(defined)
    fs_objects = objects_of(objects, "fs")
    media_objects = objects_of(objects, "media")
    images = []
    if "main" in defined:
        images.append((objects, Image("demonstration", [("main", "main")])))
    if fs_objects:
        images.append((fs_objects, Image("file system", public)))
    media_roots = sorted((fn.name, title) for title, fn in defined.items()
                         if ":" not in fn.title and fn.name in media_names and fn.unit.startswith("media_"))
    if media_objects and media_roots:
        images.append((media_objects, Image("SD driver", media_roots)))

    analysis = StackAnalysis(defined, external, args.allowance)
    # The file system alone: its calls into the SD driver count at the
    # allowance, as in the other configurations, where the driver is not built.
    fs_defined, fs_external = load_call_graph([c for c in (o.with_suffix(".ci") for o in fs_objects) if c.exists()])
    name_routines(prefix, fs_defined)
    fs_analysis = StackAnalysis(fs_defined, fs_external, args.allowance)
    for objs, image in images:
        measure(target, objs, out_dir, image, fs_analysis if image.name == "file system" else analysis)
    main_image = images[0][1]
    analyses = [("default", analysis), ("default", fs_analysis)]

    # The file system alone in the other configurations of <fsio/config.h>.
    for config in configs:
        if config.key == "default":
            continue
        cfg_dir = out_dir / config.key
        cfg_dir.mkdir(parents=True, exist_ok=True)
        for stale in (cfg_dir / "obj").glob("*") if (cfg_dir / "obj").exists() else []:
            stale.unlink()
        header = cfg_dir / "config.h"
        header.write_text(f"/* footprint configuration: {config.label} */\n" +
                          "".join(f"#define {k} {v}\n" for k, v in sorted(config.settings.items())))
        cfg_objects = compile_sources(root, cfg_dir, [p for p in sources if p.parent.name == "fs"], target,
                                      [f'-DFSIO_CONFIG_FILE="{header}"'])
        cfg_defined, cfg_external = load_call_graph([c for c in (o.with_suffix(".ci") for o in cfg_objects)
                                                     if c.exists()])
        name_routines(prefix, cfg_defined)
        roots = public_calls(cfg_defined)
        name = "file system"
        if config.roots is not None:
            roots = [(n, t) for n, t in roots if n in config.roots]
            name = "file system, logger calls"
        cfg_analysis = StackAnalysis(cfg_defined, cfg_external, args.allowance,
                                     hooks=any(config.settings.get(k) in ("1", "ON") for k in
                                               ("FSIO_USE_EXTRA_CALLS", "FSIO_USE_LOCK")))
        image = Image(name, roots, config.label)
        measure(target, cfg_objects, cfg_dir, image, cfg_analysis)
        images.append((cfg_objects, image))
        analyses.append((config.label, cfg_analysis))
    images = [image for _, image in images]

    unresolved = sorted(undefined_symbols(prefix, objects))
    demangled = dict(zip(unresolved, demangle(prefix, unresolved)))
    forbidden = [s for s in unresolved if FORBIDDEN.match(s)]
    # Board operations may sit in a namespace: match on the unqualified name.
    board = [demangled[s] for s in unresolved
             if s not in forbidden and demangled[s].split("(")[0].split("::")[-1] in board_names]
    libc = [s for s in unresolved if s in C_LIBRARY or COMPILER_HELPER.match(s) or target.helpers.match(s)]
    other = [demangled[s] for s in unresolved if s not in forbidden and s not in libc
             and demangled[s] not in board]

    # ------------------------------------------------------------ print
    img = main_image
    mode = ("the image main reaches" if img.name == "demonstration"
            else "no main: the file system with every public call")
    print(f"Firmware footprint, {target.label}, -Os freestanding; {mode}")
    print(f"  sources: {', '.join(str(s.relative_to(root)) for s in sources)}")
    print()
    print(f"  {'flash':<12}{img.flash:>8} bytes   text {img.text} + rodata {img.rodata}"
          f" + initial data {img.data}")
    print(f"  {'static RAM':<12}{img.ram:>8} bytes   data {img.data} + bss {img.bss}")
    print(f"  {'stack':<12}{img.stack:>8} bytes   worst case "
          f"{'from main' if img.name == 'demonstration' else 'of the public calls'}")
    status = "within" if img.ram + img.stack <= args.ram else "OVER"
    print(f"  {'RAM in all':<12}{img.ram + img.stack:>8} bytes   {status} the budget of {args.ram} bytes"
          f" ({args.ram - img.ram - img.stack} to spare)")
    print()
    print(f"  largest static objects:")
    for size, name in img.objects[:args.top]:
        print(f"    {size:>6}  {name}")
    if len(img.objects) > args.top:
        print(f"    {sum(s for s, _ in img.objects[args.top:]):>6}  {len(img.objects) - args.top} others")
    print()
    print(f"  worst-case stack (each routine outside the firmware at {args.allowance} bytes):")
    rows = list(img.stack_rows)
    if img.name == "demonstration":
        rows += next((i for i in images if i.name == "file system"), img).stack_rows
    width = max((len(n) for n, _, _ in rows), default=4)
    for name, depth, chain in rows:
        print(f"    {name:<{width}} {depth:>6}  {' > '.join(chain)}")
    print()
    print(f"  outside the firmware: board {len(board)}, C library and compiler helpers {len(libc)}")
    for title, names in (("board", board), ("C library", libc),
                         ("unknown (counted at the allowance)", other)):
        if names:
            print(textwrap.fill(" ".join(names), width=100, initial_indent=f"    {title}: ",
                                subsequent_indent="      ", break_on_hyphens=False))
    print()

    failures = []
    for image in images:
        if image.ram + image.stack > args.ram:
            failures.append(f"{target.label}, {image.config}, {image.name}: static RAM {image.ram} + stack {image.stack}"
                            f" = {image.ram + image.stack} bytes exceeds {args.ram}")
    for label, each in analyses:
        where = f"{target.label}" if label == "default" else f"{target.label}, {label}"
        for problem in sorted(set(each.problems)):
            failures.append(f"{where}: {problem}")
    if forbidden:
        failures.append(f"{target.label}: uses what freestanding firmware may not: " +
                        ", ".join(demangled[s] for s in forbidden))
    return images, failures


def main():
    here = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--target", choices=[*TARGETS, "all"], default="all")
    parser.add_argument("--src-root", type=Path, default=here)
    parser.add_argument("--out-dir", type=Path, default=None)
    parser.add_argument("--allowance", type=int, default=128,
                        help="stack bytes counted for each routine outside the firmware")
    parser.add_argument("--ram", type=int, default=32 * 1024)
    parser.add_argument("--top", type=int, default=8)
    parser.add_argument("--cross-prefix", default=os.environ.get("FSIO_CROSS_PREFIX"),
                        help="compiler prefix, for a single --target")
    parser.add_argument("--configs", default=",".join(c.key for c in CONFIGS),
                        help="configurations of <fsio/config.h> to build, comma-separated: " +
                             ", ".join(c.key for c in CONFIGS))
    parser.add_argument("--readme", action="store_true",
                        help="write the summary table into README.md (between its footprint markers)")
    args = parser.parse_args()

    root = args.src_root.resolve()
    out_root = (args.out_dir or root / "build" / "footprint").resolve()
    keys = list(TARGETS) if args.target == "all" else [args.target]
    if args.cross_prefix and len(keys) == 1:
        TARGETS[keys[0]].prefix = args.cross_prefix

    wanted = [k for k in args.configs.split(",") if k]
    unknown = [k for k in wanted if k not in {c.key for c in CONFIGS}]
    if unknown:
        fail_tool(f"no configuration {', '.join(unknown)}")
    configs = [c for c in CONFIGS if c.key in wanted or c.key == "default"]
    # A tree without the configuration header has one configuration.
    if not (root / "include" / "fsio" / "config.h").exists():
        configs = [c for c in configs if c.key == "default"]
    for config in configs:
        if config.settings is None:
            config.settings = all_features_settings(root)

    results = []
    failures = []
    for key in keys:
        out_dir = out_root / key if len(keys) > 1 else out_root
        out_dir.mkdir(parents=True, exist_ok=True)
        images, problems = analyse(TARGETS[key], root, out_dir, args, configs)
        results += [(TARGETS[key], image) for image in images]
        failures += problems

    print(f"Resources (bytes; stack: worst case, each routine outside the firmware at {args.allowance}):")
    print()
    table = ["| target | configuration | image | flash | static RAM | stack |",
             "|---|---|---|---:|---:|---:|"]
    table += [f"| {target.label} | {image.config} | {image.name} | {image.flash} | {image.ram} | {image.stack} |"
              for target, image in results]
    print("\n".join(table))
    if args.readme:
        readme = root / "README.md"
        text = readme.read_text()
        start = text.find("<!-- footprint")
        start = text.find("\n", start) + 1 if start >= 0 else -1
        end = text.find("<!-- /footprint -->")
        if start <= 0 or end < start or args.target != "all" or len(configs) != len(CONFIGS):
            fail_tool("README.md has no footprint markers (or --target or --configs is not all)")
        readme.write_text(text[:start] + "\n".join(table) + "\n" + text[end:])
        print(f"\nwritten into {readme}")

    if failures:
        print()
        for f in failures:
            print(f"FAIL: {f}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
