#!/usr/bin/env python3
"""Tests of check_layers.py on small trees made for each case: the check
passes a tree whose includes all point down and fails, naming the file and
line, on each kind of offence planted in it."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

README = """# Tree

## Layout

    low < high

    low/        the lower layer
    high/       the upper layer
    outside/    stand-ins
    payment/    the plug-in
    tests/      tests
    scripts/    scripts

## Next
"""

# A tree whose every include points down.
CLEAN = {
    "scripts/layers.txt": "# bottom first\nlow\nhigh\n",
    "README.md": README,
    "low/Low.h": "#pragma once\n",
    "low/Low.cpp": '#include "low/Low.h"\n',
    "high/High.h": '#pragma once\n#include "low/Low.h"\n',
    "high/High.cpp": '#include "high/High.h"\n#include <vector>\n#include "not_ours.h"\n',
    "outside/Peer.cpp": '#include "high/High.h"\n',
    "payment/Plugin.cpp": '#include "outside/clientfw/Fw.h"\n',
    "outside/Peer.h": "#pragma once\n",
    "outside/clientfw/Fw.h": "#pragma once\n",
    "outside/orblink/Orb.h": "#pragma once\n",
    "outside/appserver/Server.h": '#pragma once\n#include "outside/orblink/Orb.h"\n',
    "outside/appserver/Server.cpp": '#include "outside/appserver/Server.h"\n#include <zlib.h>\n',
    "tests/support/LowWorld.h": '#include "low/Low.h"\n',
    "tests/support/HighWorld.h": '#include "support/LowWorld.h"\n#include "high/High.h"\n',
    "tests/low/Low_test.cpp": '#include "low/Low.h"\n#include "support/LowWorld.h"\n',
    "tests/high/High_test.cpp": '#include "high/High.h"\n#include "support/HighWorld.h"\n',
}


def run(files):
    """check_layers on a fresh tree of the files: (exit code, printed text)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = check_layers.main([root])
        return code, printed.getvalue()


class CheckLayers(unittest.TestCase):
    def test_a_tree_whose_includes_point_down_passes(self):
        code, text = run(CLEAN)
        self.assertEqual(code, 0, text)

    def test_each_planted_offence_fails_with_its_place(self):
        cases = [
            # (what is planted, the text the check must print)
            ({"low/Low.cpp": '#include "low/Low.h"\n#include "high/High.h"\n'},
             "low/Low.cpp:2: high/High.h belongs to layer high, above low"),
            ({"tests/low/Up_test.cpp": '\n#include "high/High.h"\n'},
             "tests/low/Up_test.cpp:2: high/High.h belongs to layer high, above low"),
            ({"tests/low/Up_test.cpp": '#include "support/HighWorld.h"\n'},
             "tests/low/Up_test.cpp:1: support/HighWorld.h reaches high/High.h"),
            ({"high/High.cpp": '#include "support/LowWorld.h"\n'},
             "high/High.cpp:1: support/LowWorld.h is a test's header"),
            ({"low/Low.cpp": '#include "outside/Peer.h"\n'},
             "low/Low.cpp:1: outside/Peer.h lies outside the layers"),
            ({"payment/Plugin.cpp": '#include "low/Low.h"\n'},
             "payment/Plugin.cpp:1: low/Low.h is not allowed for payment/"),
            ({"outside/appserver/Server.cpp": '#include <string>\n#include "low/Low.h"\n'},
             "outside/appserver/Server.cpp:2: low/Low.h belongs to the program (layer low)"),
            ({"outside/orblink/Orb.h": '#pragma once\n#include "high/High.h"\n'},
             "outside/appserver/Server.h:2: outside/orblink/Orb.h reaches high/High.h of the "
             "program"),
            ({"stray/Stray.h": "#pragma once\n"},
             "stray/: neither a layer"),
            ({"scripts/layers.txt": "low\nhigh\nlow/inner\n", "low/inner/X.h": "\n"},
             "low/inner is a sub-folder"),
            ({"README.md": README.replace("low < high", "high < low")},
             "README.md: the Layout's order high < low differs"),
            ({"README.md": README.replace("    outside/    stand-ins\n", "")},
             "README.md: the Layout has no entry for outside/"),
            ({"scripts/layers.txt": "low\nhigh\nlost\n"},
             "scripts/layers.txt: layer lost has no folder"),
        ]
        for planted, expected in cases:
            with self.subTest(expected=expected):
                code, text = run({**CLEAN, **planted})
                self.assertEqual(code, 1, text)
                self.assertIn(expected, text)


if __name__ == "__main__":
    unittest.main()
