#!/usr/bin/env python3
"""No owning lambda or designated-initializer temporary in a co_await expression.

g++ 12 destroys a temporary made by aggregate initialization one time too many
when its full-expression contains co_await: a lambda that captures by value
(the closure's members are the captures) or an aggregate such as
`Options{.size = n}`. With a capture or member that owns something (a
Context, a shared_ptr, a std::function) that is a double free. Naming the
lambda or the options before the co_await is sound, as are temporaries of
classes with constructors, lambdas that capture only by reference, and
aggregates returned by a call. Aggregate default arguments (`Options o = {}`)
have the same fault but cannot be seen here.
"""
import re
import sys

from sources import ROOT, cpp_sources

_LAMBDA = re.compile(r"\[([^\[\]]*)\]\s*(?=\(|\{|mutable\b|->)")
_BY_REFERENCE = re.compile(r"&|&\s*\w+|this")


def blank_comments_and_literals(src: str) -> str:
    """The source with comments and string/char literals blanked, offsets kept."""
    out = list(src)
    i, n = 0, len(src)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif src.startswith('R"', i) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', src[i:])
            if not m:
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = src.find(end, i)
            j = n if j < 0 else j + len(end)
            blank(i + 1, j - 1)
            i = j
        elif src[i] in "\"'" and not (src[i] == "'" and i > 0 and src[i - 1].isalnum()):  # 1'000 separators
            q, j = src[i], i + 1
            while j < n and src[j] != q and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def awaited_expression(s: str, at: int) -> tuple[int, int]:
    """The span of the full-expression around the co_await at `at`."""
    depth, i = 0, at - 1
    while i >= 0:
        c = s[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                break
            depth -= 1
        elif c in ";{}" and depth == 0:
            break
        i -= 1
    start, depth, i = i + 1, 0, at
    while i < len(s):
        c = s[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        i += 1
    return start, i


def skip_block(s: str, i: int) -> int:
    """The offset after the balanced {...} that starts at i."""
    depth = 0
    while i < len(s):
        if s[i] == "{":
            depth += 1
        elif s[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def findings(src: str) -> list[tuple[int, str]]:
    """(line, what) for each owning lambda or designated initializer in a co_await expression."""
    s = blank_comments_and_literals(src)
    found, seen = [], set()
    for m in re.finditer(r"\bco_await\b", s):
        a, b = awaited_expression(s, m.start())
        if (a, b) in seen:
            continue
        seen.add((a, b))
        i = a
        while i < b:
            lm = _LAMBDA.match(s, i)
            before = s[a:i].rstrip()
            if lm and not (before and (before[-1].isalnum() or before[-1] in "_)]")):
                captures = [c.strip() for c in lm.group(1).split(",") if c.strip()]
                if any(not _BY_REFERENCE.fullmatch(c) for c in captures):
                    found.append((src.count("\n", 0, i) + 1, f"lambda [{lm.group(1).strip()}] captures by value"))
                body = s.find("{", lm.end())
                i = skip_block(s, body) if 0 <= body < b else lm.end()
                continue
            if s.startswith("{", i) and re.match(r"\{\s*\.\w+\s*=", s[i:]):
                found.append((src.count("\n", 0, i) + 1, "designated initializer"))
            i += 1
    return found


def main() -> int:
    bad = 0
    for path in cpp_sources():
        src = (ROOT / path).read_text(errors="replace")
        if "co_await" not in src:
            continue
        for line, what in findings(src):
            print(f"{path}:{line}: {what} in a co_await expression: name it before the co_await "
                  "(g++ 12 destroys such a temporary twice)")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
