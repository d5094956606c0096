"""The resources inside the built executable."""
import subprocess
import unittest

import layout
import peres
from session import exe_path

WS_CHILD_VISIBLE = layout.WS_CHILD | layout.WS_VISIBLE


class Template(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.res = peres.resources(exe_path())

    def test_dialog_header_and_font(self):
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
        kinds = {(t, n) for (t, n, _) in self.res}
        self.assertEqual({(peres.RT_DIALOG, "ID_MUSIC_DLG"), (peres.RT_BITMAP, "MYBMP"),
                          (peres.RT_BITMAP, 103), (peres.RT_GROUP_ICON, "IDI_ICON1"),
                          (peres.RT_ICON, 1)}, kinds)
        self.assertEqual({peres.LANG_JAPANESE}, {lang for (_, _, lang) in self.res})

    def test_only_system_dlls(self):
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe_path()],
                             capture_output=True, text=True, check=True).stdout
        dlls = {line.split(":")[1].strip().lower() for line in out.splitlines()
                if "DLL Name:" in line}
        self.assertEqual({"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "winmm.dll",
                          "msvcrt.dll"}, dlls)
        self.assertIn("(Windows GUI)", out)


if __name__ == "__main__":
    unittest.main()
