"""The README's parameter reference against what the built plug-in reports:
`velto-host info` for IDs, titles, ranges, defaults and the default's
display text, the hidden parameters' count and ids, and `velto-host process
--set` for the paths, so the table cannot drift from the product's parameter
table.

Usage: readme_params_test.py TONARA_HOST BUNDLE README EXAMPLE.mid WORK_DIR
"""

import os
import re
import subprocess
import sys
import unittest

HOST, BUNDLE, README, EXAMPLE, WORK = sys.argv[1:6]


def readme_rows():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Parameter reference", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 6 and cells[1].isdigit():
            rows.append({"title": cells[0], "id": int(cells[1]), "path": cells[2].strip("`"),
                         "range": cells[3], "default": cells[4], "shown": cells[5]})
    hidden = re.search(r"(\d+) hidden parameters,\s+ids (\d+) to (\d+)", section)
    return rows, hidden


def info():
    out = subprocess.run([HOST, "info", BUNDLE], check=True, capture_output=True,
                         text=True).stdout
    params = {}
    # id "title" "units" steps min .. max normalized = plain, shows "text" flags
    pattern = re.compile(r'^\s+(\d+)\s+"([^"]*)"\s+"[^"]*"\s+(\d+)\s+(\S+) \.\. (\S+)\s+'
                         r'(\S+) = (\S+), shows "([^"]*)"\s+(.*)$')
    for line in out.splitlines():
        m = pattern.match(line)
        if m:
            params[int(m.group(1))] = {"title": m.group(2), "range": f"{m.group(4)} to {m.group(5)}",
                                       "default": m.group(7), "shows": m.group(8),
                                       "flags": m.group(9).split()}
    hidden = re.search(r"and (\d+) hidden, ids (\d+) to (\d+)", out)
    return params, hidden


class ReadmeParameters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows, cls.readme_hidden = readme_rows()
        cls.params, cls.info_hidden = info()

    def test_the_table_lists_every_visible_parameter_as_the_plugin_reports_it(self):
        self.assertTrue(self.params, "velto-host info listed no parameter")
        self.assertEqual(sorted(r["id"] for r in self.rows), sorted(self.params))
        for row in self.rows:
            with self.subTest(parameter=row["title"]):
                p = self.params[row["id"]]
                self.assertEqual(row["title"], p["title"])
                self.assertEqual(row["range"], p["range"])
                self.assertEqual(row["default"], p["default"])
                self.assertIn(f'"{p["shows"]}"', row["shown"],
                              "the default's display text appears in the Shown column")
                self.assertIn("automatable", p["flags"])

    def test_the_hidden_parameters_are_counted_as_the_plugin_reports_them(self):
        self.assertIsNotNone(self.readme_hidden, "the README counts the hidden parameters")
        self.assertIsNotNone(self.info_hidden)
        self.assertEqual(self.readme_hidden.groups(), self.info_hidden.groups())

    def test_each_path_is_taken_by_process_set(self):
        os.makedirs(WORK, exist_ok=True)
        for row in self.rows:
            with self.subTest(path=row["path"]):
                out = os.path.join(WORK, "readme-params.mid")
                r = subprocess.run([HOST, "process", BUNDLE, "--in", EXAMPLE, "--out", out,
                                    "--rows", "1", "--set", f'{row["path"]}={row["default"]}'],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f'parameter   {row["path"]} = {row["default"]} at 0.000 s '
                              f'({row["title"]}', r.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
