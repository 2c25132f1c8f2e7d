#!/usr/bin/env python3
"""The App platform's test Apps through the headless runner app_run.

--label apps: Apps that need no port (their end, bank switches, the fixed
words, a loader image) and the runner's command line.
--label pty:  Apps on the engine thread against a socat pseudo-terminal,
with this script as the peer on the far end (termios): the echo, framed
packets byte for byte, the rate the App applies, and a RunApp (SIGINT) during
a 60-second byte wait."""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

ARGS = None


def image(name):
    return os.path.join(ARGS.apps, name + ".ZelvaneApp")


def platform_ids():
    """The fixed words from the one header that host and Apps share."""
    here = os.path.dirname(os.path.abspath(__file__))
    header = os.path.join(here, "..", "..", "appkit", "include", "zelplatform_ids.h")
    ids = {}
    with open(header) as f:
        for m in re.finditer(r"#define (ZEL_\w+) (0x[0-9A-Fa-f]+|\d+)u", f.read()):
            ids[m.group(1)] = int(m.group(2), 0)
    return ids


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


class Run:
    """app_run as a child; its stdout read line by line as it comes."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([ARGS.app_run, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buf = b""
        self.lines = []

    def _pump(self, timeout):
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not r:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            return False
        self.buf += chunk
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            self.lines.append(line.decode())
        return True

    def wait_line(self, text, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.lines:
                return True
            if not self._pump(0.05) and self.proc.poll() is not None and text not in self.lines:
                self._pump(0)
                return text in self.lines
        return text in self.lines

    def finish(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self._pump(0.05) and self.proc.poll() is not None:
                break
        self.proc.wait(timeout=max(1, end - time.monotonic()))
        while self._pump(0):
            pass
        self.stderr = self.proc.stderr.read().decode()
        return self.proc.returncode

    def logs(self):
        return [l[5:] for l in self.lines if l.startswith("log: ")]

    def value(self, key):
        for l in self.lines:
            if l.startswith(key + " "):
                return l[len(key) + 1:]
        return None


def run_to_end(*args, timeout=60):
    r = Run(*args)
    code = r.finish(timeout)
    return r, code


class NoPort(unittest.TestCase):
    def test_entry_returning_through_pop_ends_with_a_fault(self):
        r, code = run_to_end(image("hello_ret"))
        self.assertEqual(code, 0, r.stderr)
        self.assertEqual(r.logs().count("hello"), 1, r.lines)
        self.assertEqual(r.value("end"), "fault")
        self.assertLess(int(r.value("instructions")), 100)

    def test_fixed_words_agree_between_host_and_app(self):
        ids = platform_ids()
        r, code = run_to_end(image("ids"))
        self.assertEqual(code, 0)
        logs = r.logs()
        self.assertIn("tag ok %d" % signed(ids["ZEL_PLATFORM_TAG"]), logs)
        self.assertIn("identity %d" % signed(ids["ZEL_IDENTITY_LOADER"]), logs)
        self.assertIn("handshake ok %d" % ids["ZEL_HANDSHAKE_WORD"], logs)
        self.assertIn("handshake now %d" % 0x12345678, logs)
        self.assertEqual(logs[0], "Mcu App Start...")
        self.assertTrue(re.fullmatch(r"Mcu App End...\d+ms", logs[-1]), logs[-1])

    def test_calls_into_bank_1_and_the_common_kilobyte_return(self):
        r, code = run_to_end(image("banks"))
        self.assertEqual(code, 0)
        self.assertIn("bank1 16", r.logs())
        self.assertIn("common 105", r.logs())
        self.assertEqual(r.value("end"), "fault")

    def test_loader_image_runs_with_the_loader_map(self):
        ids = platform_ids()
        r, code = run_to_end("--loader", image("loader_hello"))
        self.assertEqual(code, 0, r.stderr)
        self.assertEqual(r.logs(), ["loader identity %d" % signed(ids["ZEL_IDENTITY_LOADER"]),
                                    "loader handshake %d" % ids["ZEL_HANDSHAKE_WORD"], "loader got -1"])

    def test_command_line(self):
        bad = [[], ["--bogus", image("ids")], ["--baud", "x", image("ids")], ["--baud", "0", image("ids")],
               ["--timeout-ms", "-5", image("ids")], [image("ids"), image("ids")],
               [os.path.join(ARGS.apps, "no_such.hex")], ["--loader", image("ids")],
               ["--port", "/nonexistent/tty", image("ids")]]
        for args in bad:
            r, code = run_to_end(*args)
            self.assertEqual(code, 2, args)
            self.assertTrue(r.stderr.startswith("app_run: "), (args, r.stderr))
            self.assertEqual(r.lines, [], args)
        # A run that outlives its time-out.
        r, code = run_to_end("--timeout-ms", "1000", image("null_loop"))
        self.assertEqual(code, 1)
        self.assertEqual(r.value("end"), "timeout")
        self.assertGreater(int(r.value("instructions")), 1000)


class Peer:
    """A socat pair; the test keeps a descriptor on the App's end (to read its
    termios settings) and talks on the other end."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zel-app-pty-")
        self.app = os.path.join(self.dir, "app")
        self.peer = os.path.join(self.dir, "peer")
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.app, "pty,raw,echo=0,link=" + self.peer],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 20
        while not (os.path.exists(self.app) and os.path.exists(self.peer)) and time.monotonic() < end:
            time.sleep(0.01)
        self.keep = os.open(self.app, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.fd = os.open(self.peer, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def close(self):
        os.close(self.keep)
        os.close(self.fd)
        self.socat.terminate()
        self.socat.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.fd], [], 5)
            n = os.write(self.fd, view)
            view = view[n:]

    def read(self, n, timeout=10):
        out = b""
        end = time.monotonic() + timeout
        while len(out) < n and time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                out += os.read(self.fd, n - len(out))
        return out

    def quiet(self, seconds=0.3):
        return self.read(1 << 20, seconds)


class WithPeer(unittest.TestCase):
    def setUp(self):
        self.p = Peer()

    def tearDown(self):
        self.p.close()

    def test_echo(self):
        r = Run("--port", self.p.app, "--timeout-ms", "60000", image("echo"))
        self.assertTrue(r.wait_line("log: echo ready"), r.lines)
        data = bytes((i * 37 + 11) & 0xFF for i in range(600)).replace(b"\x04", b"\x05")
        got = b""
        for i in range(0, len(data), 100):
            self.p.write(data[i:i + 100])
            got += self.p.read(100)
        self.assertEqual(got, data)
        self.p.write(b"\x04")
        self.assertEqual(r.finish(), 0)
        self.assertIn("echoed 600", r.logs())
        self.assertEqual(r.value("end"), "fault")

    def test_framed_packets_byte_for_byte(self):
        r = Run("--port", self.p.app, "--timeout-ms", "60000", image("framed"))
        payload = bytes((i * 7 + 3) & 0xFF for i in range(514))
        self.assertEqual(self.p.read(1), b"\x41")
        x = 0
        for b in payload[:256]:
            x ^= b
        self.assertEqual(self.p.read(260), bytes([0x65, 0xFF, x, 0x65 ^ 0xFF ^ x]) + payload[:256])
        x = 0
        for b in payload:
            x ^= b
        self.assertEqual(self.p.read(518), bytes([0x65, 0xA5, x, 0x65 ^ 0xA5 ^ x]) + payload)
        # Nothing for the send that runs past the end of RAM; then the block.
        self.assertEqual(self.p.read(16), payload[:16])
        self.assertEqual(r.finish(), 0)
        self.assertEqual(self.p.quiet(), b"")
        logs = r.logs()
        for line in ("byte 0", "short 256", "long 514", "past end -1", "block 16"):
            self.assertIn(line, logs)

    def test_rate_frame_and_lines(self):
        r = Run("--port", self.p.app, "--baud", "115200", "--timeout-ms", "60000", image("lines"))
        self.assertEqual(self.p.read(1), b"R")
        attrs = termios.tcgetattr(self.p.keep)
        self.assertEqual(attrs[5], termios.B57600)
        self.p.write(b"K")
        self.assertEqual(r.finish(), 0)
        logs = r.logs()
        for line in ("baud before 115200", "set 57600 0", "baud after 57600", "frame %d" % 0x248,
                     "frame again %d" % 0x248, "peer %d" % ord("K")):
            self.assertIn(line, logs)
        # A pseudo-terminal has no modem lines: line control and line status fail; a mask
        # without any change succeeds. The empty text is one empty line.
        self.assertIn("line control -1", logs)
        self.assertIn("line status -1", logs)
        at = logs.index("line control none 0")
        self.assertEqual(logs[at + 1], "", logs)
        # The slot number box starts as "000"; the App's number is kept as its last three digits.
        self.assertEqual(logs[at + 2:at + 5], ["slot 0", "slot set 234", "slot now 234"])

    def test_runapp_during_a_long_byte_wait_ends_the_run(self):
        r = Run("--port", self.p.app, image("wait_stop"))
        self.assertTrue(r.wait_line("log: waiting"), r.lines)
        time.sleep(0.3)
        r.proc.send_signal(signal.SIGINT)
        # The stop ended the 60 s wait: the run ends well before it (the bound only catches a
        # hang), with the stop's line and without the App's line after the wait.
        self.assertEqual(r.finish(timeout=40), 0)
        self.assertIn("Stop App", r.logs())
        self.assertNotIn("after wait", r.logs())
        self.assertEqual(r.value("end"), "stop")

    def test_loader_app_owns_the_claimed_port(self):
        r = Run("--loader", "--port", self.p.app, "--timeout-ms", "60000", image("loader_hello"))
        self.assertTrue(any(l.startswith("log: loader handshake") for l in r.lines) or
                        r.wait_line("log: loader handshake %d" % platform_ids()["ZEL_HANDSHAKE_WORD"]), r.lines)
        self.p.write(b"\x41")
        self.assertEqual(self.p.read(1), b"\x42")
        self.assertEqual(r.finish(), 0)
        self.assertIn("loader got 65", r.logs())


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--label", choices=["apps", "pty"], required=True)
    ap.add_argument("--app-run", required=True)
    ap.add_argument("--apps", required=True)
    ARGS, rest = ap.parse_known_args()
    suite = unittest.TestLoader().loadTestsFromTestCase(NoPort if ARGS.label == "apps" else WithPeer)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
