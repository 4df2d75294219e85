#!/usr/bin/python3
"""Fails when a layer includes a header of a layer above it, or an internal header of another.

The layers, from the bottom: recipe_store, server, built_in, ui. Each keeps its public headers in
include/ and the rest in src/. A file may include its own layer's headers and the public headers
of the layers below it; the tests of a layer (tests/<layer>/) may include what that layer may,
and the test helpers. Prints every wrong include, with the reason, and exits 1 if there is one.

Usage: check_includes.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

LAYERS = ["recipe_store", "server", "built_in", "ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = (".cpp", ".hpp", ".h", ".in")


def headers(root):
    """Header name -> (layer, public?) for every header of the program."""
    found = {}
    for rank, layer in enumerate(LAYERS):
        for part, public in (("include", True), ("src", False)):
            for path in (root / layer / part).rglob("*.hpp"):
                found[path.relative_to(root / layer / part).as_posix()] = (rank, public)
    return found


def files_of(root):
    """(file, layer rank) for the program's sources and each layer's tests."""
    for rank, layer in enumerate(LAYERS):
        for base in (root / layer, root / "tests" / layer):
            for path in sorted(base.rglob("*")):
                if path.suffix in SOURCES:
                    yield path, rank


def main():
    root = Path(sys.argv[1]).resolve()
    known = headers(root)
    wrong = []
    for path, rank in files_of(root):
        own_dir = path.parent
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            # A path into another layer's folders is a wrong include whatever it names.
            if "/" in name and any(part in LAYERS or part in ("src", "include")
                                   for part in Path(name).parts):
                wrong.append(f"{path.relative_to(root)}: \"{name}\" reaches into a layer's folder")
                continue
            if (own_dir / name).exists() and not (own_dir / name).samefile(own_dir):
                continue  # beside the file itself
            if name not in known:
                continue  # not ours: a test helper, or a generated file
            layer, public = known[name]
            if layer > rank:
                wrong.append(f"{path.relative_to(root)}: \"{name}\" belongs to {LAYERS[layer]}, "
                             f"a layer above {LAYERS[rank]}")
            elif layer < rank and not public:
                wrong.append(f"{path.relative_to(root)}: \"{name}\" is internal to {LAYERS[layer]}")
    for line in wrong:
        print(line)
    print(f"{len(wrong)} wrong include(s)" if wrong else "every include keeps to the layers")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
