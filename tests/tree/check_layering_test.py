#!/usr/bin/env python3
"""The include check on a small tree: every spelling of an include that
reaches a module the target does not depend on is caught."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_layering import Graph, check_directions, check_includes  # noqa: E402

FILES = {
    "lib/base/error.h": "",
    "lib/io/stream.h": '#include "lib/base/error.h"\n',
    "lib/io/stream.cpp": '#include "lib/io/stream.h"\n',
    "lib/p2p/host.h": '#include "lib/io/stream.h"\n',
    "lib/p2p/host.cpp": '#include "lib/p2p/host.h"\n',
    "lib/kube/proxy.h": "",
    "lib/kube/helper.h": "",
}
# name, folder, sources, dependencies, kind
TARGETS = [
    ("vx_base", "lib/base", "", "", "INTERFACE_LIBRARY"),
    ("vx_io", "lib/io", "stream.cpp", "vx_base|Boost::headers", "STATIC_LIBRARY"),
    ("vx_p2p", "lib/p2p", "host.cpp", "vx_io", "STATIC_LIBRARY"),
    ("vx_kube", "lib/kube", "proxy.cpp", "$<LINK_ONLY:vx_io>", "STATIC_LIBRARY"),
    ("vx_kube_test", "lib/kube", "proxy_test.cpp", "vx_kube|vx_p2p", "EXECUTABLE"),
    ("vx_worker", "worker", "serve.cpp", "vx_kube|vx_p2p", "STATIC_LIBRARY"),
]


class IncludeCheck(unittest.TestCase):
    def run_check(self, proxy_source: str, targets=TARGETS) -> list:
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d) / "src"
            build = pathlib.Path(d) / "build"
            build.mkdir()
            files = dict(FILES, **{"lib/kube/proxy.cpp": proxy_source, "lib/kube/proxy_test.cpp":
                                   '#include "lib/p2p/host.h"\n', "worker/serve.cpp": '#include "lib/p2p/host.h"\n'})
            for f, text in files.items():
                (root / f).parent.mkdir(parents=True, exist_ok=True)
                (root / f).write_text(text)
            graph = build / "target_graph.txt"
            graph.write_text("".join("\t".join([n, str(root / folder), s, deps, kind]) + "\n"
                                     for n, folder, s, deps, kind in targets))
            g = Graph(graph, root)
            return check_directions(g) + check_includes(g, sorted(files))

    def test_spellings(self):
        cases = [
            ("quoted from the root", '#include "lib/p2p/host.h"\n', True),
            ("angle brackets", "#include <lib/p2p/host.h>\n", True),
            ("relative to the file", '#include "../p2p/host.h"\n', True),
            ("up and down again", '#include "../../lib/p2p/host.h"\n', True),
            ("spaces after the hash", '#  include   "lib/p2p/host.h"\n', True),
            ("a declared dependency", '#include "lib/io/stream.h"\n', False),
            ("a dependency of a dependency", '#include "lib/base/error.h"\n', False),
            ("its own folder", '#include "helper.h"\n#include "lib/kube/proxy.h"\n', False),
            ("a header from outside the tree", "#include <vector>\n#include <boost/asio.hpp>\n", False),
        ]
        for name, source, fails in cases:
            with self.subTest(name):
                problems = self.run_check(source)
                self.assertEqual(bool(problems), fails, problems)
                if fails:
                    self.assertIn("lib/kube/proxy.cpp", problems[0])
                    self.assertIn("vx_kube does not depend on vx_p2p", problems[0])

    def test_tests_use_their_own_dependencies(self):
        # proxy_test.cpp and worker/serve.cpp include the host: both declare vx_p2p.
        self.assertEqual(self.run_check(""), [])

    def test_declared_dependency_against_the_direction(self):
        targets = TARGETS + [("vx_lowest", "lib/base", "", "vx_worker", "STATIC_LIBRARY")]
        problems = self.run_check("", targets)
        self.assertEqual(problems, ["lib/base: vx_lowest depends on vx_worker (lib/base may not depend on worker)"])


if __name__ == "__main__":
    unittest.main()
