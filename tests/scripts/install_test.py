"""`cmake --install` of a build tree: the bundle lands in ~/.vst3 (with the
default prefix) or in PREFIX/lib/vst3, and replaces an installed bundle whole:
afterwards the installed copy holds exactly the build's files, byte for byte,
and nothing an older install left there.

Usage: install_test.py BUILD_DIR BUNDLE WORK_DIR
"""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import unittest

BUILD_DIR, BUNDLE, WORK = sys.argv[1:4]
NAME = os.path.basename(BUNDLE)


def tree(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        for f in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.add(os.path.relpath(os.path.join(folder, f), root))
    return found


def cache_value(key):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(rf"^{key}:[A-Z]+=(.*)$", line.strip())
            if m:
                return m.group(1)
    return None


class Install(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(WORK, "install-test")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def check_replaces_an_older_install(self, destination, args, env):
        old = os.path.join(destination, NAME)
        os.makedirs(os.path.join(old, "Contents", "Resources", "ui"))
        with open(os.path.join(old, "Contents", "Resources", "ui", "gone.js"), "w") as f:
            f.write("// a page file a later build no longer has\n")
        with open(os.path.join(old, "Contents", "Resources", "moduleinfo.json"), "w") as f:
            f.write("{}")
        r = subprocess.run(["cmake", "--install", BUILD_DIR, *args], env=env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(tree(old), tree(BUNDLE))
        for path in tree(BUNDLE):
            self.assertTrue(filecmp.cmp(os.path.join(old, path), os.path.join(BUNDLE, path),
                                        shallow=False), path)
        plugin = os.path.join(old, "Contents", "x86_64-linux", "Tonara.so")
        self.assertTrue(os.access(plugin, os.X_OK), "permissions are kept")

    def test_a_chosen_prefix_gets_the_bundle_in_lib_vst3(self):
        prefix = os.path.join(self.work, "prefix")
        self.check_replaces_an_older_install(os.path.join(prefix, "lib", "vst3"),
                                             ["--prefix", prefix], dict(os.environ))

    def test_the_default_prefix_means_the_users_vst3_folder(self):
        if cache_value("CMAKE_INSTALL_PREFIX") != cache_value("VELTO_DEFAULT_INSTALL_PREFIX"):
            self.skipTest("this build tree was configured with an install prefix")
        home = os.path.join(self.work, "home")
        env = dict(os.environ, HOME=home)
        self.check_replaces_an_older_install(os.path.join(home, ".vst3"), [], env)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
