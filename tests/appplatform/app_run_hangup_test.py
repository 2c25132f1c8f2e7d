#!/usr/bin/env python3
"""app_run and the signals of the terminal or the script it runs under. A SIGHUP (the terminal
closing) or a SIGINT (a Ctrl-C) stops the run (exit 4) unless app_run was started with that
signal ignored (nohup; a script's shell starts its background jobs with SIGINT ignored): then it
stays ignored at every moment, also the moment app_run sets up its signals, and the run goes on
to its time-out (exit 1); SIGTERM still stops it. A preloaded library sends the signal right when
app_run sets a handler of its own for it."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


def signal_set(pid, field):
    """The signal set of a field of /proc/<pid>/status (SigIgn, SigCgt), None once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1], 16)
    except OSError:
        pass
    return None


def bit(sig):
    return 1 << (int(sig) - 1)


class HangUp(unittest.TestCase):
    def test_a_hang_up_or_an_interrupt_stops_the_run_unless_ignored_from_the_start(self):
        image = os.path.join(ARGS.apps, "null_loop_endless.ZelvaneApp")
        for sig in (signal.SIGHUP, signal.SIGINT):
            for how, disposition, code, end in [("at its default", signal.SIG_DFL, 4, "stop"),
                                                ("ignored", signal.SIG_IGN, 1, "timeout")]:
                with self.subTest(sig.name + " " + how):
                    # The two signals as the row asks, whatever the test's runner was started with.
                    def start(sig=sig, disposition=disposition):
                        for each in (signal.SIGHUP, signal.SIGINT):
                            signal.signal(each, signal.SIG_DFL)
                        signal.signal(sig, disposition)

                    home = tempfile.mkdtemp(prefix="zel-app-hangup-")
                    try:
                        env = dict(os.environ, ZELVANE_HOME=home)
                        preload = dict(env, LD_PRELOAD=ARGS.signal_at_handler, ZEL_SIGNAL_AT_HANDLER=str(int(sig)),
                                       ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
                        p = subprocess.run([ARGS.app_run, "--timeout-ms", "1000", image], env=preload,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                                           preexec_fn=start)
                        lines = p.stdout.decode().splitlines()
                        self.assertEqual(p.returncode, code, (lines, p.stderr.decode()))
                        self.assertIn("end " + end, lines)
                        if disposition == signal.SIG_IGN:
                            self.still_ignored_and_stopped_by_sigterm(image, env, sig, start)
                    finally:
                        shutil.rmtree(home, ignore_errors=True)

    def still_ignored_and_stopped_by_sigterm(self, image, env, sig, start):
        """A run without a time-out: once app_run has set up its signals, sig is still ignored and
        not caught, and SIGTERM stops the run."""
        p = subprocess.Popen([ARGS.app_run, "--timeout-ms", "0", image], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=start)
        try:
            deadline = time.monotonic() + 60  # a hang bound only
            while (signal_set(p.pid, "SigCgt") or 0) & bit(signal.SIGTERM) == 0:
                self.assertIsNone(p.poll(), "app_run ended before it caught SIGTERM")
                self.assertLess(time.monotonic(), deadline, "app_run never caught SIGTERM")
                time.sleep(0.02)
            self.assertEqual(signal_set(p.pid, "SigIgn") & bit(sig), bit(sig), "not ignored any more")
            self.assertEqual(signal_set(p.pid, "SigCgt") & bit(sig), 0, "caught")
            p.send_signal(signal.SIGTERM)
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 4, (out.decode(), err.decode()))
            self.assertIn("end stop", out.decode().splitlines())
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--app-run", required=True)
    ap.add_argument("--apps", required=True)
    ap.add_argument("--signal-at-handler", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
