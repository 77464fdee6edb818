#!/usr/bin/env python3
"""Lists C++ function definitions by length, longest first.

    scripts/function-lengths.py [--min N] [PATH ...]

PATHs default to the product directories (cmd oss pkg lib worker stackdeploy
pesk); tests (*_test.cpp), fuzz targets (*_fuzz.cpp) and generated protobuf
code are left out. A length counts the lines from the first line of the
definition (template line and return type included) to its closing brace.

The reading is lexical, not a compiler's: comments, strings and preprocessor
lines are blanked, and a '{' at namespace or class scope whose statement holds
a ')' and no '=' before its first '(' opens a function. Lambdas and local
classes count towards the function that holds them.
"""
import argparse
import os
import re
import signal
import sys

PRODUCT_DIRS = ["cmd", "oss", "pkg", "lib", "worker", "stackdeploy", "pesk"]
SOURCE = re.compile(r"\.(cpp|cc|h|hpp)$")
SKIP = re.compile(r"(_test|_fuzz)\.(cpp|cc|h)$|\.pb\.(cc|h)$|/tests?/")


def blank(text):
    """Comments, string and character literals and preprocessor lines become
    spaces; line breaks stay so that line numbers hold."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # a directive, with its continuation lines
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c in "\"'":
            # a ' between digits is a digit separator (1'000'000)
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                j = i + 1
                while j < n and (text[j].isalnum() or text[j] == "'"):
                    j += 1
                if j < n and text[j] != "'":
                    out.append(text[i:j])
                    i = j
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:\s*)+")
TEMPLATE = re.compile(r"^\s*template\s*<")
CLASSLIKE = re.compile(r"^\s*(?:template\s*<.*?>\s*)?(?:class|struct|union|enum)\b", re.S)
NAMESPACE = re.compile(r"^\s*(?:inline\s+)?namespace\b|^\s*extern\s*$", re.S)


def function_name(stmt):
    depth = 0
    for k, ch in enumerate(stmt):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(depth - 1, 0)
        elif ch == "(" and depth == 0:
            head = stmt[:k].rstrip()
            m = re.search(r"(operator\s*\S+|~?[A-Za-z_][\w:]*(?:::~?[A-Za-z_]\w*)*)\s*(?:<[^()]*>)?$", head)
            if m and m.group(1).split("::")[-1] == "operator" and k + 1 < len(stmt) and stmt[k + 1] == ")":
                return "operator()"
            return m.group(1) if m else head.split()[-1] if head.split() else "?"
    return "?"


def classify(stmt):
    s = ACCESS.sub("", stmt)
    if NAMESPACE.match(s):
        return "namespace", s
    if CLASSLIKE.match(s) and "(" not in s.split("{")[0].split(":")[0]:
        return "class", s
    paren = s.find("(")
    if paren >= 0 and ")" in s and "=" not in s[:paren].replace("==", "").replace("operator=", ""):
        return "function", s
    return "other", s


def measure(path):
    text = blank(open(path, encoding="utf-8", errors="replace").read())
    results = []
    stack = []  # (kind, start line, name)
    stmt, stmt_line = "", None
    line = 1
    for ch in text:
        if ch == "\n":
            line += 1
        if ch in ";{}":
            if ch == "{":
                if any(k == "function" for k, _, _ in stack):
                    stack.append(("block", line, ""))
                else:
                    kind, s = classify(stmt)
                    start = stmt_line if stmt_line is not None else line
                    # leading access specifiers do not belong to the definition
                    lead = stmt[: len(stmt) - len(s)]
                    start += lead.count("\n")
                    while s.startswith("\n") or s.startswith(" ") or s.startswith("\t"):
                        if s[0] == "\n":
                            start += 1
                        s = s[1:]
                    name = function_name(s) if kind == "function" else ""
                    if kind == "class":
                        m = re.search(r"\b(?:class|struct|union|enum)\s+(?:class\s+)?([A-Za-z_][\w:]*)", s)
                        name = m.group(1) if m else ""
                    stack.append((kind, start, name))
            elif ch == "}" and stack:
                kind, start, name = stack.pop()
                if kind == "function":
                    owners = [nm for k, _, nm in stack if k == "class" and nm]
                    full = "::".join(owners + [name]) if owners and "::" not in name else name
                    results.append((line - start + 1, path, start, full))
            stmt, stmt_line = "", None
            continue
        if stmt_line is None and not ch.isspace():
            stmt_line = line
            stmt = ""
        if stmt_line is not None:
            stmt += ch
    return results


def sources(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
            continue
        for root, dirs, files in os.walk(p):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "node_modules")
            for f in sorted(files):
                full = os.path.join(root, f)
                if SOURCE.search(f) and not SKIP.search(full):
                    yield full


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet under `| head`
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--min", type=int, default=80, help="list functions of at least this many lines (80)")
    ap.add_argument("paths", nargs="*")
    args = ap.parse_args()
    paths = args.paths or [d for d in PRODUCT_DIRS if os.path.isdir(d)]
    found = [r for p in sources(paths) for r in measure(p)]
    found.sort(key=lambda r: (-r[0], r[1], r[2]))
    for length, path, start, name in found:
        if length >= args.min:
            print(f"{length:5d}  {path}:{start}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
