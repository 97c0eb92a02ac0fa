#!/usr/bin/env python3
"""The npm part of third-party-notices on small editor folders: which
packages of a lock file count as bundled, the licence files it finds, and
the failures that stop the build.

Usage: third_party_notices_test.py PATH_TO_third-party-notices
"""

import contextlib
import importlib.machinery
import io
import importlib.util
import json
import os
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "third-party-notices")


def load_script():
    loader = importlib.machinery.SourceFileLoader("third_party_notices", SCRIPT)
    spec = importlib.util.spec_from_loader("third_party_notices", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


notices = load_script()


class EditorFolder:
    """A web folder with a lock file and the node_modules files given."""

    def __init__(self, packages, files):
        self.temp = tempfile.TemporaryDirectory()
        self.path = self.temp.name
        lock = {"name": "editor", "lockfileVersion": 3, "packages": {"": {"name": "editor"}, **packages}}
        with open(os.path.join(self.path, "package-lock.json"), "w", encoding="utf-8") as f:
            json.dump(lock, f)
        for relative, text in files.items():
            path = os.path.join(self.path, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        self.temp.cleanup()


class NpmPackages(unittest.TestCase):
    def test_bundled_packages_with_their_licence_texts(self):
        packages = {
            "node_modules/preact": {"version": "11.3.0"},
            "node_modules/@preact/signals": {"version": "2.11.4"},
            "node_modules/a/node_modules/b": {"version": "1.0.0"},
            "node_modules/vite": {"version": "8.4.4", "dev": True},
            "node_modules/fsevents": {"version": "2.3.3", "optional": True},
        }
        files = {
            "node_modules/preact/LICENSE": "MIT preact\n",
            "node_modules/@preact/signals/licence.md": "MIT signals",
            "node_modules/a/node_modules/b/License.txt": "ISC b",
            "node_modules/a/node_modules/b/LICENSE-APACHE": "Apache b",
            "node_modules/a/node_modules/b/licensed.js": "not a licence",
        }
        with EditorFolder(packages, files) as web:
            self.assertEqual(notices.npm_packages(web), [
                ("@preact/signals", "2.11.4", "MIT signals"),
                ("b", "1.0.0", "Apache b\n\nISC b"),
                ("preact", "11.3.0", "MIT preact"),
            ])

    def test_failures_stop_the_build(self):
        cases = [
            ("a package without a licence file",
             {"node_modules/x": {"version": "1.0.0"}}, {"node_modules/x/README.md": "x"},
             "x 1.0.0 has no licence file"),
            ("a package listed but not installed", {"node_modules/y": {"version": "2.0.0"}}, {},
             "y is in"),
        ]
        for name, packages, files, message in cases:
            with self.subTest(name), EditorFolder(packages, files) as web:
                said = io.StringIO()
                with self.assertRaises(SystemExit) as ended, contextlib.redirect_stderr(said):
                    notices.npm_packages(web)
                self.assertEqual(ended.exception.code, 1)
                self.assertIn(message, said.getvalue())


if __name__ == "__main__":
    unittest.main()
