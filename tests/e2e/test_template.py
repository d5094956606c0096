"""The resources inside the built executable."""
import subprocess
import unittest

import layout
import peres
from session import built_exes

WS_CHILD_VISIBLE = layout.WS_CHILD | layout.WS_VISIBLE


class Template(unittest.TestCase):
    """Each toolchain's build, as each read the same resource script."""

    @classmethod
    def setUpClass(cls):
        cls.builds = [(name, path, peres.resources(path)) for name, path in built_exes()]

    def each_build(self):
        for name, path, res in self.builds:
            with self.subTest(toolchain=name):
                self.res = res
                yield path

    def test_dialog_header_and_font(self):
        for _ in self.each_build():
            self.check_dialog_header_and_font()

    def check_dialog_header_and_font(self):
        dialog, controls = peres.dialog_ex(self.res[(peres.RT_DIALOG, "ID_MUSIC_DLG",
                                                     peres.LANG_JAPANESE)])
        self.assertEqual(layout.DIALOG_STYLE, dialog["style"])
        self.assertEqual(0, dialog["exstyle"])
        self.assertEqual((0, 0, 291, 206), (dialog["x"], dialog["y"], dialog["cx"], dialog["cy"]))
        self.assertIsNone(dialog["menu"])
        self.assertIsNone(dialog["class"])
        self.assertEqual(layout.CAPTION, dialog["title"])
        self.assertEqual(layout.FONT, (dialog["font"], dialog["points"], dialog["weight"],
                                       dialog["italic"], dialog["charset"]))
        self.assertEqual(37, len(controls))

    def test_every_control_in_tab_order(self):
        for _ in self.each_build():
            self.check_every_control_in_tab_order()

    def check_every_control_in_tab_order(self):
        _, controls = peres.dialog_ex(self.res[(peres.RT_DIALOG, "ID_MUSIC_DLG",
                                                peres.LANG_JAPANESE)])
        for want, got in zip(layout.CONTROLS, controls):
            cid, cls, text, x, y, cx, cy, style, exstyle = want
            with self.subTest(id=cid):
                self.assertEqual(cid, got["id"])
                self.assertEqual(cls.lower(), str(got["class"]).lower())
                self.assertEqual(text, got["text"])
                self.assertEqual((x, y, cx, cy), (got["x"], got["y"], got["cx"], got["cy"]))
                self.assertEqual("%08x" % (WS_CHILD_VISIBLE | style), "%08x" % got["style"])
                self.assertEqual(exstyle, got["exstyle"])
                self.assertEqual((0, 0), (got["help"], got["extra"]))

    def test_only_the_expected_resources_all_japanese(self):
        for _ in self.each_build():
            self.check_only_the_expected_resources_all_japanese()

    def check_only_the_expected_resources_all_japanese(self):
        kinds = {(t, n) for (t, n, _) in self.res}
        self.assertEqual({(peres.RT_DIALOG, "ID_MUSIC_DLG"), (peres.RT_BITMAP, "MYBMP"),
                          (peres.RT_BITMAP, 103), (peres.RT_GROUP_ICON, "IDI_ICON1"),
                          (peres.RT_ICON, 1)}, kinds)
        self.assertEqual({peres.LANG_JAPANESE}, {lang for (_, _, lang) in self.res})

    def test_the_pictures_are_the_same_in_every_build(self):
        if len(self.builds) < 2:
            self.skipTest("only one build")
        _, _, first = self.builds[0]
        for name, _, res in self.builds[1:]:
            for kind in (peres.RT_BITMAP, peres.RT_ICON, peres.RT_GROUP_ICON):
                self.assertEqual({k: v for k, v in first.items() if k[0] == kind},
                                 {k: v for k, v in res.items() if k[0] == kind}, name)

    def test_only_system_dlls(self):
        for path in self.each_build():
            self.check_only_system_dlls(path)

    def check_only_system_dlls(self, path):
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path],
                             capture_output=True, text=True, check=True).stdout
        dlls = {line.split(":")[1].strip().lower() for line in out.splitlines()
                if "DLL Name:" in line}
        self.assertEqual({"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "winmm.dll",
                          "imm32.dll", "msvcrt.dll"}, dlls)
        self.assertIn("(Windows GUI)", out)


if __name__ == "__main__":
    unittest.main()
