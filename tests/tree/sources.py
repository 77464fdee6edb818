"""The C++ sources of the tree, from git when it is a checkout, else from the file system."""
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
SKIP = ("lib/deps/", "node_modules/", "build")


def cpp_sources() -> list[str]:
    try:
        out = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        out = [str(p.relative_to(ROOT)) for p in ROOT.rglob("*") if p.suffix in (".cpp", ".h") and p.is_file()]
    return sorted(f for f in out if not f.startswith(SKIP) and "/node_modules/" not in f)
