#!/usr/bin/env python3
"""The C++ sources are in the layout .clang-format describes; `make format` applies it."""
import subprocess
import sys

from sources import ROOT, cpp_sources

if __name__ == "__main__":
    sys.exit(subprocess.run(["clang-format-16", "--dry-run", "--Werror", *cpp_sources()], cwd=ROOT).returncode)
