#!/usr/bin/env python3
"""Checks that includes follow the build's declared dependencies.

Usage: check_layering.py BUILD_DIR/target_graph.txt

The graph (written by cmake/target_graph.cmake) lists every target with its
sources and the dependencies its CMakeLists.txt declares. Every #include, in
any spelling ("x", <x>, "../../x"), that names a file of this tree must name a
file of the including target itself or of a target it depends on, directly or
through its dependencies. On top of that the declared dependencies themselves
point one way through the tree: cmd/ and oss/cmd/ on top; worker/,
stackdeploy/ and pkg/ below them; lib/ below those; lib/base at the bottom.
pesk/ (logging, ansi, errors for the console) serves everything above lib/.
"""
import os
import pathlib
import re
import sys
from collections import defaultdict

from sources import ROOT, cpp_sources

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
HEADER = (".h", ".hpp", ".inc")


# Top-level module of a source path, with lib/ split by layer.
def module(path: str) -> str:
    parts = path.split("/")
    if parts[0] == "lib":
        return "lib/base" if len(parts) > 1 and parts[1] == "base" else "lib"
    if parts[0] == "oss" and len(parts) > 1 and parts[1] == "cmd":
        return "oss/cmd"
    return parts[0]


# Which modules each module's targets may depend on, besides itself.
ALLOWED = {
    "lib/base": set(),
    "lib": {"lib/base"},
    "pesk": {"lib", "lib/base", "internal"},
    "internal": {"lib/base"},
    "proto": set(),
    "pkg": {"lib", "lib/base", "pesk", "internal", "proto"},
    "stackdeploy": {"pkg", "lib", "lib/base", "pesk", "internal"},
    "worker": {"pkg", "lib", "lib/base", "pesk", "internal", "proto"},
    # The entry point links every command group, the self-hosted ones too.
    "cmd": {"worker", "stackdeploy", "pkg", "lib", "lib/base", "pesk", "internal", "proto", "oss", "oss/cmd"},
    "oss": {"pkg", "lib", "lib/base", "pesk", "internal", "proto", "stackdeploy"},
    # The self-hosted commands are part of the command layer and share its context.
    "oss/cmd": {"cmd", "oss", "stackdeploy", "pkg", "lib", "lib/base", "pesk", "internal", "proto"},
}


class Graph:
    def __init__(self, path: pathlib.Path, root: pathlib.Path = ROOT):
        self.root = root
        self.binary = path.resolve().parent
        self.dir_of = {}
        self.deps = {}
        self.owners = defaultdict(set)  # repo-relative file -> targets that compile it
        self.dir_targets = defaultdict(set)  # repo-relative dir -> targets declared there
        self.libraries = set()
        for line in path.read_text().splitlines():
            if not line.strip():
                continue
            name, sdir, sources, deps, kind = (line.split("\t") + ["", "", "", ""])[:5]
            rel_dir = self.relative(pathlib.Path(sdir))
            if rel_dir is None:
                continue
            self.dir_of[name] = rel_dir
            if kind.endswith("_LIBRARY"):
                self.libraries.add(name)
            self.dir_targets[rel_dir].add(name)
            self.deps[name] = {self.target_name(d) for d in deps.split("|") if d}
            for s in filter(None, sources.split("|")):
                p = pathlib.Path(s)
                rel = self.relative(p if p.is_absolute() else self.root / rel_dir / p)
                if rel is not None:
                    self.owners[rel].add(name)
        self.closure = {t: self.reach(t) for t in self.deps}

    @staticmethod
    def target_name(dep: str) -> str:
        m = re.fullmatch(r"\$<(?:LINK_ONLY|TARGET_NAME_IF_EXISTS|BUILD_INTERFACE):(.*)>", dep)
        return m.group(1) if m else dep

    def relative(self, p: pathlib.Path):
        """Repo-relative path of a source or generated file, or None outside the tree."""
        p = pathlib.Path(os.path.normpath(p))
        for base in (self.binary, self.root):
            try:
                return str(p.relative_to(base))
            except ValueError:
                pass
        return None

    def reach(self, target: str) -> set:
        seen, todo = set(), [target]
        while todo:
            for d in self.deps.get(todo.pop(), ()):
                if d in self.deps and d not in seen:
                    seen.add(d)
                    todo.append(d)
        return seen

    def owners_of(self, rel: str) -> set:
        if rel in self.owners:
            return self.owners[rel]
        stem, ext = os.path.splitext(rel)
        if ext in HEADER:
            for cpp in (stem + ".cpp", stem + ".cc"):
                if cpp in self.owners:
                    return self.owners[cpp]
        # A header of its own: the libraries of its folder (or the nearest
        # folder above that declares targets), else that folder's programs.
        d = os.path.dirname(rel)
        while True:
            if d in self.dir_targets:
                libs = {t for t in self.dir_targets[d] if t in self.libraries}
                return libs or self.dir_targets[d]
            if not d:
                return set()
            d = os.path.dirname(d)

    def resolve(self, including: str, quote: str, name: str):
        """The repo-relative file an include names, or None for headers from outside."""
        bases = [self.root / os.path.dirname(including)] if quote == '"' else []
        bases += [self.root, self.binary, self.binary / "proto"]
        for b in bases:
            p = pathlib.Path(os.path.normpath(b / name))
            if p.is_file():
                return self.relative(p)
        return None


def is_test_target(g: Graph, t: str) -> bool:
    files = [f for f, ts in g.owners.items() if t in ts]
    return bool(files) and all(f.endswith(("_test.cpp", "_driver.cpp", "_fuzz.cpp")) or "/testing/" in f
                               for f in files)


def check_includes(g: Graph, files) -> list:
    problems = []
    for f in files:
        mine = g.owners_of(f)
        if not mine:
            continue
        text = (g.root / f).read_text(errors="replace")
        for quote, name in INCLUDE.findall(text):
            dst = g.resolve(f, quote, name)
            if dst is None or dst == f:
                continue
            theirs = g.owners_of(dst)
            if not theirs:
                problems.append(f"{f}: includes {name} ({dst} belongs to no target)")
                continue
            if mine & theirs or any(g.closure[t] & theirs for t in mine):
                continue
            problems.append(f"{f}: includes {name} ({' '.join(sorted(mine))} does not depend on "
                            f"{' or '.join(sorted(theirs))})")
    return problems


def check_directions(g: Graph) -> list:
    problems = []
    for t, deps in sorted(g.deps.items()):
        src = module(g.dir_of[t])
        if src not in ALLOWED or is_test_target(g, t):
            continue
        for d in sorted(deps):
            if d not in g.dir_of:
                continue
            dst = module(g.dir_of[d])
            if dst != src and dst not in ALLOWED[src]:
                problems.append(f"{g.dir_of[t]}: {t} depends on {d} ({src} may not depend on {dst})")
    return problems


def main(argv) -> int:
    if len(argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    g = Graph(pathlib.Path(argv[1]))
    problems = check_directions(g) + check_includes(g, cpp_sources())
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
