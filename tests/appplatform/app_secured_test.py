#!/usr/bin/env python3
"""Secured Apps through the headless runner app_run, with this script as the
peer on a socat pseudo-terminal: the plain build of the secured test App
sends "hello\\r\\n" and the CRC-32 of its banks; the App that asks to be
secured (requests 0x5A690001, 0x5A6900F5, 0x5A690007; one bank and two) is
secured on its first load, its copy unlocked with the key file and run, and
must send the same bytes, as must the copy run again by itself. The copy's
loader image runs deciphered. Without its key file the copy does not run."""
import argparse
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
                    # First load: the copy and its key file are made, then the copy runs.
                    r, code, got = self.run_app(src, n)
                    self.assertEqual(code, 0, r.stderr)
                    self.assertIn("secured copy " + copy, r.stderr)
                    self.assertEqual(got, plain)
                    self.assertIn("road: Run IspApp:secured%s___secured test___ [2Page]" % banks, r.lines)
                    # The copy by itself.
                    r, code, got = self.run_app(copy, n)
                    self.assertEqual(code, 0, r.stderr)
                    self.assertEqual(got, plain)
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
        r, code, _ = self.run_app(src, 11)
        self.assertEqual(code, 0, r.stderr)
        shutil.rmtree(os.path.join(self.home, "AppDescryptKey"))
        r, code, got = self.run_app(os.path.join(self.home, "app_Sec.ZelApp"), 11)
        self.assertEqual(code, 2)
        self.assertIn("main-App preparation -1", r.stderr)
        self.assertEqual(got, b"")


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
