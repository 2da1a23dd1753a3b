"""scripts/debian-packages-build.txt, the list scripts/demo.sh installs, holds
what building the plug-in bundle and velto-host needs and nothing else.

What that build uses is read from a finished build tree (Ninja): every file
under /usr that the objects of velto_bundle and velto-host were compiled from
or linked with (sources, headers from the deps log, libraries), and the tools
CMake runs (compiler, cmake, ninja, pkg-config). dpkg names the packages that
own them. Then:
  - each package in the build list owns one of those files, or is a
    metapackage (only documentation of its own) with a dependency that does:
    a test-only package (clang, valgrind, chromium, Xvfb, GoogleTest, ...)
    owns none;
  - each package owning one of them is in the build list or installed with
    it (its dependencies, recursively): a build dependency listed only among
    the test packages would leave a demo machine unable to build.

Usage: build_packages_test.py BUILD_DIR SOURCE_DIR
"""

import os
import re
import subprocess
import sys
import unittest

BUILD_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
TARGETS = ["velto_bundle", "velto-host"]


def read_list(name):
    path = os.path.join(SOURCE_DIR, "scripts", name)
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


def ninja(*args):
    return subprocess.run(["ninja", "-C", BUILD_DIR, *args], check=True,
                          capture_output=True, text=True).stdout


def used_files():
    inputs = ninja("-t", "inputs", *TARGETS).split()
    objects = [p for p in inputs if p.endswith(".o")]
    files = {p for p in inputs if p.startswith("/usr/")}
    deps = ninja("-t", "deps", *objects)
    for line in deps.splitlines():
        if line.startswith(" ") and line.strip().startswith("/usr/"):
            files.add(os.path.normpath(line.strip()))
    return files


def tool_files():
    cache = {}
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([A-Z_]+):[A-Z]+=(.*)$", line.strip())
            if m:
                cache[m.group(1)] = m.group(2)
    files = set()
    for key in ("CMAKE_CXX_COMPILER", "CMAKE_C_COMPILER", "CMAKE_COMMAND",
                "CMAKE_MAKE_PROGRAM", "PKG_CONFIG_EXECUTABLE"):
        path = cache.get(key)
        # Every hop of a chain of links (c++ -> alternatives -> g++ -> g++-12).
        for _ in range(10):
            if not path:
                break
            files.add(path)
            if not os.path.islink(path):
                break
            path = os.path.join(os.path.dirname(path), os.readlink(path))
    return files


def owners(paths):
    """Package names owning each path (paths no package owns are left out)."""
    found = {}
    paths = sorted(paths)
    for i in range(0, len(paths), 500):
        out = subprocess.run(["dpkg-query", "-S", *paths[i:i + 500]],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            pkgs, _, path = line.partition(": ")
            for pkg in pkgs.split(", "):
                found.setdefault(path, set()).add(pkg.split(":")[0])
    return found


def installed():
    """Installed packages: name -> (dependency alternatives, own files known later)."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Pre-Depends}, ${Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    depends, provided_by = {}, {}
    for line in out.splitlines():
        name, status, deps, provides = (line.split("\t") + ["", "", ""])[:4]
        if not status.startswith("ii"):
            continue
        alternatives = []
        for group in deps.split(","):
            names = [re.sub(r"\(.*?\)|:\w+", "", alt).strip() for alt in group.split("|")]
            names = [n for n in names if n]
            if names:
                alternatives.append(names)
        depends[name] = alternatives
        for p in provides.split(","):
            p = re.sub(r"\(.*?\)|:\w+", "", p).strip()
            if p:
                provided_by.setdefault(p, set()).add(name)
    return depends, provided_by


def closure(roots, depends, provided_by):
    seen, todo = set(), list(roots)
    while todo:
        pkg = todo.pop()
        if pkg in seen:
            continue
        seen.add(pkg)
        for group in depends.get(pkg, []):
            for alt in group:
                for real in ({alt} if alt in depends else set()) | provided_by.get(alt, set()):
                    todo.append(real)
    return seen


def programs_or_libraries(pkg):
    """A package's files outside /usr/share: none for a metapackage."""
    out = subprocess.run(["dpkg-query", "-L", pkg], capture_output=True, text=True).stdout
    return [p for p in out.splitlines() if os.path.isfile(p) and not p.startswith("/usr/share/")]


class BuildPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build_list = read_list("debian-packages-build.txt")
        cls.test_list = read_list("debian-packages.txt")
        by_path = owners(used_files() | tool_files())
        cls.used = set().union(*by_path.values())
        cls.depends, cls.provided_by = installed()

    def test_the_build_uses_something_of_each_listed_package(self):
        self.assertIn("juce-modules-source-data", self.used, "the SDK's sources were found")
        unused = []
        for pkg in self.build_list:
            if pkg in self.used:
                continue
            direct = {alt for group in self.depends.get(pkg, []) for alt in group}
            if not programs_or_libraries(pkg) and direct & self.used:
                continue  # a metapackage for what the build uses (build-essential)
            unused.append(pkg)
        self.assertEqual(unused, [], "packages in debian-packages-build.txt that building "
                         "the bundle and velto-host does not use: move them to "
                         "debian-packages.txt")

    def test_everything_the_build_uses_comes_with_the_build_list(self):
        brought = closure(self.build_list, self.depends, self.provided_by)
        missing = sorted(self.used - brought)
        self.assertEqual(missing, [], "packages the build of the bundle and velto-host uses "
                         "that debian-packages-build.txt does not install")

    def test_the_lists_do_not_overlap(self):
        self.assertEqual(sorted(set(self.build_list) & set(self.test_list)), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
