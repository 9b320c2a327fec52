#!/usr/bin/env bash
# The docs name only what exists: every name a document in docs/ or the
# README puts in backticks must be in the code or the build. A span that
# looks like a path (a slash or a file suffix) must name a file or folder of
# the tree (or one the build writes); every other identifier in a span must
# occur as a word in a source, header, script or build file. Prints each name
# that is nowhere, with its document and line, and checks on a document of
# its own that it would catch one.
# Arguments: build directory, source directory.
set -euo pipefail
source_dir=$2
command -v python3 >/dev/null 2>&1 || { echo "python3 not installed"; exit 77; }

check() {  # check SOURCE_DIR DOC...: prints the missing names, fails when there are any
  python3 - "$@" <<'PY'
import os, re, sys
root, docs = sys.argv[1], sys.argv[2:]
code_suffixes = ('.cpp', '.hpp', '.h', '.c', '.py', '.sh', '.bash', '.cmake', '.txt', '.json', '.in', '.ld')
skip_dirs = {'build', '.git', 'regressions', 'cases'}
import fnmatch
words, files, texts = set(), set(), []
me = os.path.realpath(os.path.join(root, 'tests/scripts/docs_names.sh'))
for top, dirs, names in os.walk(root):
    rel = os.path.relpath(top, root)
    for d in dirs:
        files.add(os.path.normpath(os.path.join(rel, d)))
    dirs[:] = [d for d in dirs if d not in skip_dirs and not d.startswith('.')]
    for n in names:
        path = os.path.normpath(os.path.join(rel, n))
        files.add(path)
        words.add(os.path.splitext(n)[0])
        if (n.endswith(code_suffixes) or n == 'run' or n.startswith('.clang')) and \
                os.path.realpath(os.path.join(top, n)) != me:
            with open(os.path.join(top, n), errors='replace') as f:
                text = f.read()
            texts.append(text)
            words.update(re.findall(r'[A-Za-z_][A-Za-z0-9_]*', text))
code_text = '\n'.join(texts)
# Words in backticks that are not names of this code: the C and C++ language
# and library, tool options and units.
plain = set('''void const char int long unsigned short bool true false nullptr sizeof static inline constexpr
  struct union enum extern return NULL memset memcpy memcmp memmove strlen strchr stdio std
  cmake ctest pkg config cflags libs install prefix preset apt get bash python3 gcc cc c99 cpp hpp
  Wall Wextra Werror fno exceptions rtti mcpu mthumb mfloat abi mfpu hard soft softfp fpv4 d16
  KiB MiB GiB kHz MHz'''.split())

def expand(p):
    m = re.search(r'\{([^}]*)\}', p)
    if not m:
        return [p]
    return [x for alt in m.group(1).split(',') for x in expand(p[:m.start()] + alt + p[m.end():])]

def path_exists(p):
    if p in ('fsio/build_config.h',):  # the configuration header the build writes
        return True
    if p.startswith('build/'):
        return os.path.basename(p) in code_text  # written by the build: named by a build file
    for q in expand(p):
        for c in (q, 'include/' + q):
            if any(ch in c for ch in '*?['):
                if any(fnmatch.fnmatch(f, c) for f in files):
                    return True
            elif c in files or any(f.startswith(c + '.') for f in files):
                return True
    # A file named alone, without its folder.
    return '/' not in p and any(os.path.basename(f) == p for f in files)

missing = 0
for doc in docs:
    text = open(doc).read()
    for m in re.finditer(r'```.*?```|`([^`\n]+)`', text, re.S):
        span = m.group(1)
        if span is None or not re.search(r'[A-Za-z0-9]', span):
            continue
        line = text.count('\n', 0, m.start()) + 1
        bad = []
        token = span.strip().strip('<>')
        first = token.lstrip('./').split('/')[0]
        pathlike = (' ' not in token and '::' not in token and
                    (re.search(r'\.(cpp|hpp|h|c|md|sh|py|cmake|json|txt|ld)$', token) or
                     ('/' in token and (first in files or first == 'build' or token.startswith(('/', './'))))))
        if pathlike:
            p = token.lstrip('./').rstrip('/')
            if not path_exists(p):
                bad.append(token)
        else:
            for w in re.finditer(r'[A-Za-z_][A-Za-z0-9_]*(\*)?', re.sub(r'(^|\s)-D(?=[A-Z])', r'\1', span)):
                word = w.group(0).rstrip('*')
                if len(word) <= 2 or word in words or word in plain:
                    continue
                if w.group(1) and any(x.startswith(word) for x in words):
                    continue  # a family of names: `gTimeCrt*`
                bad.append(word)
        for b in bad:
            print(f'{os.path.relpath(doc, root)}:{line}: `{span}`: {b} is not in the code or the build')
            missing += 1
sys.exit(1 if missing else 0)
PY
}

docs=("$source_dir/README.md" "$source_dir"/docs/*.md)
status=0
check "$source_dir" "${docs[@]}" || status=1

# The check itself: a document naming a routine and a file that do not exist fails.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'Call `FSfopen`, then `FSnoSuchCall` from `fs/no_such_file.cpp`.\n' >"$probe/probe.md"
if out=$(check "$source_dir" "$probe/probe.md"); then
  echo "FAIL: the check passed a document naming what does not exist"; status=1
elif ! grep -q FSnoSuchCall <<<"$out" || ! grep -q no_such_file <<<"$out" || grep -q 'FSfopen is' <<<"$out"; then
  echo "FAIL: the check named the wrong things:"; echo "$out"; status=1
fi
exit $status
