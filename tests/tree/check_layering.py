#!/usr/bin/env python3
"""Checks that includes point one way through the tree.

cmd/ and oss/cmd/ sit on top; worker/, stackdeploy/ and pkg/ below them; lib/
below those; lib/base at the bottom. pesk/ (logging, ansi, errors for the
console) serves everything above lib/. A lower module never includes a
higher one.
"""
import re
import sys

from sources import ROOT, cpp_sources

# Top-level module of an include path or a source path, with lib/ split by layer.
def module(path: str) -> str:
    parts = path.split("/")
    if parts[0] == "lib":
        return "lib/base" if len(parts) > 1 and parts[1] == "base" else "lib"
    if parts[0] == "oss" and len(parts) > 1 and parts[1] == "cmd":
        return "oss/cmd"
    return parts[0]

# What each module may include, besides itself.
ALLOWED = {
    "lib/base": set(),
    "lib": {"lib/base"},
    "pesk": {"lib", "lib/base", "internal"},
    "internal": {"lib/base"},
    "proto": set(),
    "pkg": {"lib", "lib/base", "pesk", "internal", "proto"},
    "stackdeploy": {"pkg", "lib", "lib/base", "pesk", "internal"},
    "worker": {"pkg", "lib", "lib/base", "pesk", "internal", "proto"},
    "cmd": {"worker", "stackdeploy", "pkg", "lib", "lib/base", "pesk", "internal", "proto", "oss"},
    "oss": {"pkg", "lib", "lib/base", "pesk", "internal", "proto", "stackdeploy"},
    # The self-hosted commands are part of the command layer and share its context.
    "oss/cmd": {"cmd", "oss", "stackdeploy", "pkg", "lib", "lib/base", "pesk", "internal", "proto"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    problems = []
    for f in cpp_sources():
        src = module(f)
        # Tests and the programs tests drive may reach above their module.
        if src not in ALLOWED or f.endswith(("_test.cpp", "_driver.cpp")) or "/testing/" in f:
            continue
        text = (ROOT / f).read_text(errors="replace")
        for inc in INCLUDE.findall(text):
            dst = module(inc)
            if dst == src or dst not in ALLOWED:
                continue
            if dst not in ALLOWED[src]:
                problems.append(f"{f}: includes {inc} ({src} may not depend on {dst})")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
