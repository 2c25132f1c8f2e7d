#!/usr/bin/env python3
"""Secured Apps through the headless runner app_run, with this script as the
peer on a socat pseudo-terminal: the plain build of the secured test App
sends "hello\\r\\n" and the CRC-32 of its banks; the App that asks to be
secured (requests 0x5A690001, 0x5A6900F5, 0x5A690007; one bank and two) is
secured on its first load as a ".ZelApp" file (the copy and its key file
written and named, nothing run, as RunApp's road ends there), and its copy,
unlocked with the key file, must send the same bytes. The copy's loader image
runs deciphered. Without its key file the copy does not run, and app_run
prints the road's line with the failure. A ".ZelvaneApp" file that asks to be
secured is not secured, as RunApp does not secure it: it runs as it is."""
import argparse
import glob
import os
import shutil
import struct
import sys
import tempfile
import unittest

import app_peer_test as base

ARGS = None


class SecuredApps(unittest.TestCase):
    def setUp(self):
        self.p = base.Peer()
        self.home = tempfile.mkdtemp(prefix="zel-secured-")
        os.environ["ZELVANE_HOME"] = self.home

    def tearDown(self):
        self.p.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def run_app(self, path, nbytes, *extra):
        r = base.Run(*extra, "--port", self.p.app, "--timeout-ms", "60000", path)
        got = self.p.read(nbytes, 30)
        code = r.finish()
        return r, code, got

    def test_secured_copies_send_what_the_plain_build_sends(self):
        for banks in ("", "_2b"):
            n = 7 + (8 if banks else 4)
            r, code, plain = self.run_app(base.image("secured_plain" + banks), n)
            self.assertEqual(code, 0, r.stderr)
            self.assertEqual(len(plain), n)
            self.assertEqual(plain[:7], b"hello\r\n")
            for req in ("1", "f5", "7"):
                with self.subTest(app="secured_" + req + banks):
                    for f in os.listdir(self.home):
                        p = os.path.join(self.home, f)
                        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
                    src = os.path.join(self.home, "app.ZelApp")
                    shutil.copy(base.image("secured_" + req + banks), src)
                    copy = os.path.join(self.home, "app_Sec.ZelApp")
                    # First load: the copy and its key file are made and named; nothing runs.
                    r = base.Run("--port", self.p.app, "--timeout-ms", "60000", src)
                    code = r.finish()
                    self.assertEqual(code, 5, r.stderr)
                    self.assertEqual(r.stderr, "app_run: %s asks to be secured: its secured copy %s is written, "
                                               "with its key file in %s/AppDescryptKey; nothing ran: run the copy\n"
                                     % (src, copy, self.home))
                    self.assertEqual(r.lines, ["road: ZelApp is Secured:" + copy])
                    self.assertEqual(self.p.quiet(), b"")
                    keys = glob.glob(os.path.join(self.home, "AppDescryptKey", "*"))
                    self.assertEqual(len(keys), 1, keys)
                    self.assertRegex(os.path.basename(keys[0]), r"^[0-9A-F]{32}_\d{8}_\d{6}_app_Sec\.AppKey$")
                    # The copy, unlocked with its key file.
                    r, code, got = self.run_app(copy, n)
                    self.assertEqual(code, 0, r.stderr)
                    self.assertEqual(got, plain)
                    self.assertIn("road: Run IspApp:secured%s___secured test___ [2Page]" % banks, r.lines)
                    self.assertEqual(self.p.quiet(), b"")
            # The copy's loader image, deciphered, does what the plain loader does.
            logs = []
            for path in (base.image("secured_plain" + banks), copy):
                r = base.Run("--loader", "--port", self.p.app, "--timeout-ms", "60000", path)
                self.assertTrue(r.wait_line("log: loader handshake %d" % base.platform_ids()["ZEL_HANDSHAKE_WORD"]),
                                r.lines)
                self.p.write(b"\x41")
                self.assertEqual(self.p.read(1), b"\x42")
                self.assertEqual(r.finish(), 0, r.stderr)
                logs.append(r.logs())
            self.assertEqual(logs[1], logs[0])
            self.assertIn("loader got 65", logs[0])

    def test_a_copy_without_its_key_file_does_not_run(self):
        src = os.path.join(self.home, "app.ZelApp")
        shutil.copy(base.image("secured_1"), src)
        r, code = base.run_to_end(src)
        self.assertEqual(code, 5, r.stderr)
        shutil.rmtree(os.path.join(self.home, "AppDescryptKey"))
        r = base.Run("--port", self.p.app, "--timeout-ms", "60000", os.path.join(self.home, "app_Sec.ZelApp"))
        self.assertEqual(r.finish(), 2)
        self.assertIn("main-App preparation -1", r.stderr)
        self.assertEqual(r.lines, ["road: IspApp is SECURED, Unlock Fail"])
        self.assertEqual(self.p.quiet(), b"")

    def test_an_app_file_that_is_not_a_zelapp_is_never_secured(self):
        # As RunApp's road: only a ".ZelApp" file goes through the securing step; this one runs as
        # it is, and nothing is written beside it or into the key folder.
        r, code, plain = self.run_app(base.image("secured_plain"), 11)
        self.assertEqual(code, 0, r.stderr)
        src = os.path.join(self.home, "secE.ZelvaneApp")
        shutil.copy(base.image("secured_1"), src)
        r, code, got = self.run_app(src, 11)
        self.assertEqual(code, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(got[:7], plain[:7])
        made = [f for f in os.listdir(self.home) if "_Sec" in f or f == "AppDescryptKey"]
        self.assertEqual(made, [])

    def test_a_main_image_the_road_refuses_prints_the_roads_line(self):
        # The main image's first byte above 0, and no byte in the main image's window: the road's
        # own lines, then the failure; through the securing step (".ZelApp") and without it.
        cases = ((":0400100001020304E2\n:00000001FF\n", "LoadAppSize FLASH_START Error", -2),
                 (":020000040001F9\n:0400000001020304F2\n:00000001FF\n",
                  "LoadAppSizeError00000000", -1))
        for text, line, result in cases:
            for ext, stage in ((".ZelApp", "LoadAppImage"), (".ZelvaneApp", "main-App preparation")):
                with self.subTest(line=line, ext=ext):
                    src = os.path.join(self.home, "bad" + ext)
                    with open(src, "w") as f:
                        f.write(text)
                    r, code = base.run_to_end(src)
                    self.assertEqual(code, 2, r.stderr)
                    self.assertEqual(r.lines, ["road: " + line])
                    self.assertEqual(r.stderr, "app_run: %s: %s %d\n" % (src, stage, result))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--app-run", required=True)
    ap.add_argument("--apps", required=True)
    ARGS, rest = ap.parse_known_args()
    base.ARGS = ARGS
    suite = unittest.TestLoader().loadTestsFromTestCase(SecuredApps)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
