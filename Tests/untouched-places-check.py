#!/usr/bin/env python3
"""Tries the untouched-places check on a scratch place of its own: the compare fails naming each
entry that appeared, changed or went, and refuses a record that is missing or another run's.

    untouched-places-check.py SCRIPT SCRATCH_FOLDER
"""

import os
import shutil
import subprocess
import sys
import unittest

SCRIPT = ""
SCRATCH = ""


class UntouchedPlacesCheck(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        self.place = os.path.join(SCRATCH, "place")
        self.record = os.path.join(SCRATCH, "record.json")
        os.makedirs(os.path.join(self.place, "kept"))
        for name, text in (("changes", "before"), ("goes", "x"), ("kept/stays", "y")):
            self.write(name, text)
        self.addCleanup(shutil.rmtree, SCRATCH, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.place, name), "w", encoding="utf-8") as file:
            file.write(text)

    def check(self, command, parent=None):
        arguments = [sys.executable, SCRIPT, command, self.record, "--place", self.place]
        if parent == "shell":
            # Run from another process, as an earlier run would have; the shell waits for it (a
            # command of its own follows), so it is the script's parent.
            arguments = ["sh", "-c", '"$@"; exit $?', "sh"] + arguments
        return subprocess.run(arguments, capture_output=True, text=True, check=False)

    def test_compare_names_what_appeared_changed_or_went(self):
        self.assertEqual(self.check("record").returncode, 0)
        self.write("appears", "new")
        self.write("changes", "after, and longer")
        os.remove(os.path.join(self.place, "goes"))
        os.makedirs(os.path.join(self.place, "kept", "new folder"))

        compared = self.check("compare")
        self.assertEqual(compared.returncode, 1, compared.stdout)
        lines = compared.stdout.splitlines()
        self.assertEqual(lines[0], "the test run changed places outside its own folders:")
        self.assertEqual(len(lines), 5, compared.stdout)
        place = self.place
        for kind, name in (("appeared", "appears"), ("changed", "changes"), ("went", "goes"),
                           ("appeared", "kept/new folder")):
            self.assertTrue(any(line.startswith("  %s: %s/%s" % (kind, place, name)) for line in lines),
                            "%s %s not named in:\n%s" % (kind, name, compared.stdout))

    def test_unchanged_places_pass(self):
        self.assertEqual(self.check("record").returncode, 0)
        compared = self.check("compare")
        self.assertEqual(compared.returncode, 0, compared.stdout)

    def test_record_missing_or_from_another_run_is_refused(self):
        cases = (("missing", lambda: None, "there is no record of the places from before this run"),
                 ("another run's", lambda: self.check("record", parent="shell"), "was made by another run"))
        for name, make_record, said in cases:
            with self.subTest(name):
                make_record()
                self.write("appears", "new")  # a change that must not be taken for this run's
                compared = self.check("compare")
                self.assertEqual(compared.returncode, 1, compared.stdout)
                self.assertIn(said, compared.stdout)
                self.assertNotIn("appeared", compared.stdout)
                os.remove(os.path.join(self.place, "appears"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    SCRIPT, SCRATCH = sys.argv[1], sys.argv[2]
    sys.exit(0 if unittest.main(argv=sys.argv[:1], exit=False).result.wasSuccessful() else 1)
