#!/usr/bin/env python3
"""app_run and the hang-up of the terminal it runs in. A SIGHUP stops the run (exit 4) unless
app_run was started with SIGHUP ignored (nohup): then it stays ignored at every moment, also the
moment app_run sets up its signals, and the run goes on to its time-out (exit 1). A preloaded
library sends the SIGHUP right when app_run sets a handler of its own for it."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class HangUp(unittest.TestCase):
    def test_a_hang_up_stops_the_run_unless_ignored_from_the_start(self):
        image = os.path.join(ARGS.apps, "null_loop_endless.ZelvaneApp")
        for name, hangup, code, end in [("SIGHUP at its default", signal.SIG_DFL, 4, "stop"),
                                        ("SIGHUP ignored (nohup)", signal.SIG_IGN, 1, "timeout")]:
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="zel-app-hangup-")
                try:
                    env = dict(os.environ, ZELVANE_HOME=home, LD_PRELOAD=ARGS.hangup_at_handler,
                               ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
                    p = subprocess.run([ARGS.app_run, "--timeout-ms", "1000", image], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                                       preexec_fn=lambda h=hangup: signal.signal(signal.SIGHUP, h))
                    lines = p.stdout.decode().splitlines()
                    self.assertEqual(p.returncode, code, (lines, p.stderr.decode()))
                    self.assertIn("end " + end, lines)
                finally:
                    shutil.rmtree(home, ignore_errors=True)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--app-run", required=True)
    ap.add_argument("--apps", required=True)
    ap.add_argument("--hangup-at-handler", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
