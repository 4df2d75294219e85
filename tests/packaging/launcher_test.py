#!/usr/bin/python3
"""The `quendelin` command as installed: the launcher template with its two paths filled in as
the installation fills them, run by /bin/sh in a home of its own, with a stand-in for the
program that notes where it started and what "icons" held.

What it must do: start the program in ~/.local/share/quendelin (or $XDG_DATA_HOME/quendelin)
with the installed pictures in "icons"; leave a folder "icons" of the user's own alone; and
leave nothing in the home that points into the package once the package is gone.
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TEMPLATE = None  # set from the command line

# The stand-in for the program: where it ran, and the files of ./icons with their bytes.
PROGRAM = """#!/bin/sh
pwd >"$RECORD"
if [ -d icons ]; then
    for file in icons/*; do
        [ -f "$file" ] && printf '%s %s\\n' "${file#icons/}" "$(cat "$file")" >>"$RECORD"
    done
fi
exit 7
"""

PICTURES = {"book.png": b"book", "brick.png": b"brick"}
MARK = ".copied-by-quendelin"


class Installation:
    """An installed tree (pictures, program, the launcher as installed) and a user's home."""

    def __init__(self, root):
        self.root = root
        self.pictures = root / "usr/share/quendelin/icons"
        self.pictures.mkdir(parents=True)
        for name, data in PICTURES.items():
            (self.pictures / name).write_bytes(data)
        self.program = root / "usr/libexec/quendelin/quendelin"
        self.program.parent.mkdir(parents=True)
        self.program.write_text(PROGRAM)
        self.program.chmod(0o755)
        self.launcher = root / "usr/bin/quendelin"
        self.launcher.parent.mkdir(parents=True)
        self.launcher.write_text(Path(TEMPLATE).read_text()
                                 .replace("@QUENDELIN_INSTALLED_ICONS@", str(self.pictures))
                                 .replace("@QUENDELIN_INSTALLED_BINARY@", str(self.program)))
        self.launcher.chmod(0o755)
        self.home = root / "home/koch fan"  # a blank in the path, as homes may have
        self.home.mkdir(parents=True)
        self.record = root / "record"

    def start(self, **env):
        environment = {"PATH": "/usr/bin:/bin", "HOME": str(self.home), "RECORD": str(self.record),
                       **env}
        self.record.unlink(missing_ok=True)
        result = subprocess.run(["/bin/sh", str(self.launcher)], env=environment,
                                capture_output=True, timeout=30)
        return result

    def ran(self):
        """Where the program ran and what its ./icons held, or None if it did not run."""
        if not self.record.exists():
            return None
        lines = self.record.read_text().splitlines()
        return lines[0], sorted(lines[1:])

    def remove_package(self):
        shutil.rmtree(self.root / "usr")


def pictures_seen(pictures):
    return sorted(f"{name} {data.decode()}" for name, data in pictures.items())


def links_below(directory):
    return [path for path in Path(directory).rglob("*") if path.is_symlink()]


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="quendelin-launcher-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.install = Installation(self.scratch)
        self.work = self.install.home / ".local/share/quendelin"

    def assert_started(self, result, work, pictures):
        self.assertEqual(result.returncode, 7, result.stderr.decode(errors="replace"))
        self.assertEqual(self.install.ran(), (str(work), pictures_seen(pictures)))

    def assert_copy(self, icons, pictures):
        """A real folder holding exactly the installed pictures and the launcher's mark."""
        self.assertFalse(icons.is_symlink())
        self.assertTrue(icons.is_dir())
        found = {path.name: path.read_bytes() for path in icons.iterdir() if path.name != MARK}
        self.assertEqual(found, pictures)
        self.assertTrue((icons / MARK).is_file())
        self.assertEqual(links_below(icons), [])

    def test_ways_into_the_working_directory(self):
        """Whatever "icons" was before the start, what the program finds and what stays."""
        pictures = self.install.pictures
        cases = [
            # name, what is there before, then: the launcher's copy of the pictures
            ("first start", None),
            ("a link of an earlier version", lambda icons: icons.symlink_to(pictures)),
            ("a link into a removed installation",
             lambda icons: icons.symlink_to(self.scratch / "gone/icons")),
            ("the launcher's copy of older pictures", self.older_copy),
        ]
        for name, before in cases:
            with self.subTest(name):
                shutil.rmtree(self.install.home)
                self.install.home.mkdir()
                if before:
                    self.work.mkdir(parents=True)
                    before(self.work / "icons")
                result = self.install.start()
                self.assert_started(result, self.work, PICTURES)
                self.assert_copy(self.work / "icons", PICTURES)

    def older_copy(self, icons):
        icons.mkdir()
        (icons / "book.png").write_bytes(b"old book")
        (icons / "dropped.png").write_bytes(b"dropped")
        (icons / MARK).write_text("")

    def test_an_upgrade_renews_the_copy(self):
        self.install.start()
        (self.install.pictures / "book.png").write_bytes(b"new book")
        (self.install.pictures / "brick.png").unlink()
        (self.install.pictures / "page.png").write_bytes(b"page")
        result = self.install.start()
        now = {"book.png": b"new book", "page.png": b"page"}
        self.assert_started(result, self.work, now)
        self.assert_copy(self.work / "icons", now)

    def test_the_users_own_folder_stays(self):
        own = self.work / "icons"
        own.mkdir(parents=True)
        (own / "book.png").write_bytes(b"my own book")
        result = self.install.start()
        self.assert_started(result, self.work, {"book.png": b"my own book"})
        self.assertEqual(sorted(path.name for path in own.iterdir()), ["book.png"])
        self.assertEqual((own / "book.png").read_bytes(), b"my own book")

    def test_nothing_points_into_the_removed_package(self):
        self.install.start()
        (self.work / "Grüne Soße.rezept").write_bytes(b"published")
        self.install.remove_package()
        self.assertEqual(links_below(self.install.home), [])
        # What stays is the user's: the published recipe and the copy of the pictures.
        self.assertEqual((self.work / "Grüne Soße.rezept").read_bytes(), b"published")
        self.assert_copy(self.work / "icons", PICTURES)

    def test_xdg_data_home_is_honoured(self):
        data = self.scratch / "data home"
        result = self.install.start(XDG_DATA_HOME=str(data))
        self.assert_started(result, data / "quendelin", PICTURES)
        self.assertFalse(self.work.exists())

    def test_without_installed_pictures_the_program_still_starts(self):
        shutil.rmtree(self.install.pictures)
        result = self.install.start()
        self.assert_started(result, self.work, {})
        self.assertEqual(links_below(self.install.home), [])
        self.assertEqual([p.name for p in self.work.iterdir()], [])

    def test_the_copy_follows_the_umask(self):
        for umask, mode in ((0o022, 0o755), (0o077, 0o700)):
            with self.subTest(umask=oct(umask)):
                shutil.rmtree(self.install.home)
                self.install.home.mkdir()
                previous = os.umask(umask)
                try:
                    self.install.start()
                finally:
                    os.umask(previous)
                icons = self.work / "icons"
                self.assertEqual(stat.S_IMODE(icons.stat().st_mode), mode)
                self.assertEqual(stat.S_IMODE((icons / "book.png").stat().st_mode), mode & 0o644)


def main():
    global TEMPLATE
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--template", required=True, help="packaging/quendelin-launcher.sh.in")
    args, rest = parser.parse_known_args()
    TEMPLATE = args.template
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
