#!/usr/bin/env python3
"""The co_await temporaries check flags owning lambdas and designated
initializers in a co_await expression, and none of the sound shapes."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_co_await_temporaries import findings  # noqa: E402

FLAGGED = [
    ("value capture", "auto r = co_await pool.Run([&renew, stop] { return renew(stop); });"),
    ("init capture", "co_await Run([s = shared_from_this()] { return s->Go(); });"),
    ("copy default", "co_await Run([=] { return x; });"),
    ("copy of *this", "co_await Run([*this]() mutable { return n; });"),
    ("over lines", "auto n = co_await Pump(\n    *a, *b,\n    {.buffer_size = 4096});"),
    ("named type", "co_await Pump(*a, *b, PumpOptions{.half_close = true});"),
    ("in a condition", "if (!co_await Send(s, {.deadline = d})) co_return;"),
    ("beside the co_await", "r = Use([x] { return x; }()) + co_await Next();"),
    ("co_return", "co_return co_await Run([ctx] { return ctx.Done(); });"),
]

SOUND = [
    ("named lambda", "auto call = [&renew, stop] { return renew(stop); };\nauto r = co_await pool.Run(call);"),
    ("by reference", "co_await Eventually([&] { return done; });"),
    ("references and this", "co_await Select(*s, [this, &seen](const std::string& p) { return Has(p); });"),
    ("captureless", "co_await Select(*s, [](const std::string& p) { return p == \"/a\"; });"),
    ("named options", "const io::PumpOptions opts{.buffer_size = kChunk};\nco_await io::Pump(*a, *b, opts);"),
    ("class temporaries", "co_await SleepOn(d, Context::Background());\nco_await Send(std::string(\"x\"));"),
    ("coroutine lambda spawned", "asio::co_spawn(ex, [x]() -> asio::awaitable<void> { co_await Go(); }, asio::detached);"),
    ("index call", "co_await handlers[i](ctx);"),
    ("in a comment or string", "co_await Log(\"[x] {.a = 1}\"); // co_await Run([x] { return x; });"),
    ("designated outside", "Options o{.size = 1};\nco_await Run(o);"),
]


class CoAwaitTemporaries(unittest.TestCase):
    def test_flagged(self):
        for name, code in FLAGGED:
            with self.subTest(name):
                self.assertEqual(len(findings(code)), 1, code)

    def test_sound(self):
        for name, code in SOUND:
            with self.subTest(name):
                self.assertEqual(findings(code), [], code)

    def test_line_of_the_temporary(self):
        code = "void f();\nauto n = co_await Pump(\n    *a, *b,\n    {.buffer_size = 4096});"
        self.assertEqual(findings(code)[0][0], 4)


if __name__ == "__main__":
    unittest.main()
