#!/usr/bin/env python3
"""The App platform's test Apps through the headless runner app_run.

--label apps: Apps that need no port (their end, bank switches, the fixed
words, a loader image) and the runner's command line.
--label pty:  Apps on the engine thread against a socat pseudo-terminal,
with this script as the peer on the far end (termios): the echo, framed
packets byte for byte, the rate the App applies, and a RunApp (SIGINT) during
a 60-second byte wait."""
import argparse
import fcntl
import os
import platform
import pwd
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


def log_lines(lines):
    """The App's own lines among app_run's output lines: the "log: " lines without that prefix."""
    return [l[5:] for l in lines if l.startswith("log: ")]


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


# The ioctl that asks a terminal whether it is in exclusive mode.
TIOCGEXCL = 0x80045440

HINT = "app_run: see app_run --help for the command line"


def as_unprivileged():
    """A preexec function that runs the child as nobody when the tests run as root (root opens
    what a file's mode forbids and passes another program's TIOCEXCL); None for a normal user,
    who is unprivileged already."""
    if os.getuid() != 0:
        return None
    nobody = pwd.getpwnam("nobody")

    def drop():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    return drop


def open_to_all(path):
    """A folder that the unprivileged child can enter and write (its ZELVANE_HOME, its files)."""
    os.chmod(path, 0o777)
    return path


class Run:
    """app_run as a child; its stdout read line by line as it comes."""

    def __init__(self, *args, hangup=None):
        # hangup: SIGHUP's disposition in the child (None: the one it inherits). SIGINT, which
        # the tests send as a RunApp click, is at its default whatever the runner was started
        # with (app_run keeps an ignored one ignored).
        def preexec():
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            if hangup is not None:
                signal.signal(signal.SIGHUP, hangup)
        self.proc = subprocess.Popen([ARGS.app_run, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=preexec)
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
        return log_lines(self.lines)

    def value(self, key):
        for l in self.lines:
            if l.startswith(key + " "):
                return l[len(key) + 1:]
        return None


def run_to_end(*args, timeout=60):
    r = Run(*args)
    code = r.finish(timeout)
    return r, code


def maps_show(pid, name):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return name in f.read()
    except OSError:
        return False


class NoPort(unittest.TestCase):
    def test_entry_returning_through_pop_to_the_reset_lr_is_the_normal_end(self):
        r, code = run_to_end("--count", image("hello_ret"))
        self.assertIn(code, (0, 1), r.stderr)
        self.assertEqual(r.logs().count("hello"), 1, r.lines)
        self.assertEqual(r.value("end"), "normal")
        self.assertLess(int(r.value("instructions")), 100)

    def test_how_the_run_ended(self):
        # Each App in both modes: with the translator (the default) and interpreted (--count).
        # The normal end is a return to 0 with the stack pointer back at its start value.
        normal = "the App ended normally with result %d"
        crashed = r"the App crashed: it returned to address 0 with the stack pointer at 0x%s, not at its " \
                  r"start value 0x2000D000"
        cases = [
            # app, exit code, end, ended (a pattern), a line the App logs
            ("result_0", 0, "normal", re.escape(normal % 0), "result"),
            ("result_5", 1, "normal", re.escape(normal % 5), "result"),
            # Built with the earlier kit: its end routine leaves the start-up routine's pushed R4 and
            # LR on the stack, 8 bytes below the start; the runner knows the routine by its bytes.
            ("earlier_kit_end", 0, "normal", re.escape(normal % 0), "earlier kit"),
            # Built with the kit's first start-up code: its end routine branches to 0 through R0 (main's
            # result is not kept), with the start-up routine's frame still on the stack, 8 bytes below.
            ("first_kit_end", 0, "normal", re.escape(normal % 0), "first kit"),
            # A local array overrun clears main's return address: main's POP takes 0 with the stack
            # pointer 8 bytes below the start, where the earlier kit's end lies too.
            ("overrun", 3, "fault", crashed % "2000CFF8", "cleared"),
            # The recursion outgrows the RAM; its returns pop 0 from the lost frames.
            ("stack_out", 3, "fault", crashed % "[0-9A-F]{8}", None),
        ]
        for app, want_code, want_end, ended, line in cases:
            for extra in ([], ["--count"]):
                with self.subTest(app=app, mode=extra or "translator"):
                    r, code = run_to_end(*extra, image(app))
                    self.assertEqual(code, want_code, (r.lines, r.stderr))
                    self.assertEqual(r.value("end"), want_end)
                    self.assertRegex(r.value("ended:"), "^" + ended + "$")
                    if line:
                        self.assertIn(line, r.logs())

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
        self.assertEqual(r.value("end"), "normal")
        self.assertEqual(r.value("ended:"), "the App ended normally with result 0")

    def test_runs_with_the_translator_and_counts_only_when_asked(self):
        r, code = run_to_end(image("ids"))
        self.assertEqual(code, 0, r.stderr)
        self.assertIsNone(r.value("instructions"), r.lines)
        r, code = run_to_end("--count", image("ids"))
        self.assertEqual(code, 0, r.stderr)
        self.assertGreater(int(r.value("instructions")), 100)
        if platform.machine() not in ("x86_64", "AMD64") or os.environ.get("ZEL_SIM_NOJIT") == "1":
            self.skipTest("no translator on this machine")
        # A busy loop: its code buffer appears in the runner's memory map while it runs.
        r = Run("--timeout-ms", "120000", image("null_loop_endless"))
        try:
            self.assertTrue(r.wait_line("log: Mcu App Start..."), r.lines)
            end = time.monotonic() + 30
            seen = False
            while not seen and time.monotonic() < end:
                seen = maps_show(r.proc.pid, "zel-sim-code")
                time.sleep(0.05)
            self.assertTrue(seen, "the translator's code buffer never appeared")
        finally:
            r.proc.send_signal(signal.SIGINT)
            self.assertEqual(r.finish(), 4)
        self.assertEqual(r.value("end"), "stop")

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
        # An error of the command line: the reason and a pointer to the usage, not the usage itself;
        # an option that takes a value is named when its value is missing.
        ids_hex = image("ids")
        for args, why in (([ids_hex, "--port"], "--port needs a value"),
                          ([ids_hex, "--baud"], "--baud needs a value"),
                          ([ids_hex, "--timeout-ms"], "--timeout-ms needs a value"),
                          ([ids_hex, "--slow-clock"], "--slow-clock needs a value"),
                          ([ids_hex, "--data"], "--data needs a value"),
                          (["--port"], "--port needs a value"),
                          (["--bogus", ids_hex], "unknown option --bogus"),
                          (["--baud", "x", ids_hex], "bad baud rate"),
                          (["--baud", "0", ids_hex], "bad baud rate"),
                          (["--timeout-ms", "-5", ids_hex], "bad time-out"),
                          (["--slow-clock", "0", ids_hex], "bad clock factor"),
                          ([ids_hex, ids_hex], "more than one image"),
                          ([], "no image"),
                          (["--count"], "no image"),
                          (["--loader", "--data", "d.hex", ids_hex], "--data needs a whole App file's main run")):
            with self.subTest(args=args):
                r, code = run_to_end(*args)
                self.assertEqual(code, 2)
                self.assertEqual(r.stderr.splitlines(), ["app_run: " + why, HINT])
                self.assertEqual(r.lines, [])
        # A file that does not serve: the reason alone. An option the file does not fit: the reason
        # and a pointer to the usage, no usage.
        no_such = os.path.join(ARGS.apps, "no_such.hex")
        for args, want in (([no_such], ["app_run: cannot read %s: no such file" % no_such]),
                           (["--loader", image("ids")],
                            ["app_run: %s: no loader image at 0x08000000" % image("ids"), HINT])):
            r, code = run_to_end(*args)
            self.assertEqual(code, 2, args)
            self.assertEqual(r.stderr.splitlines(), want)
        # An image file that is empty, or that holds no Intel HEX: what is wrong with it and what
        # was expected, without the pointer to the usage (the command line was right).
        expected = ("expected Intel HEX text: an App file with its main image at address 0 and its loader "
                    "image at 0x08000000, as the kit's make builds it, or one image of it")
        with tempfile.TemporaryDirectory() as d:
            for name, content, why in (("empty.ZelvaneApp", b"", "cannot read %s: the file is empty"),
                                       ("empty.hex", b"", "cannot read %s: the file is empty"),
                                       ("notes.txt", b"hello\nworld\n",
                                        "%s: not an App file: it holds no Intel HEX records; " + expected),
                                       ("text.ZelvaneApp", b"# an App\n:zz\n",
                                        "%s: not an App file: it holds no Intel HEX records; " + expected)):
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(content)
                for extra in ([], ["--loader"]):
                    with self.subTest(image=name, extra=extra):
                        r, code = run_to_end(*extra, path)
                        self.assertEqual(code, 2)
                        self.assertEqual(r.stderr.splitlines(), ["app_run: " + why % path])
                        self.assertEqual(r.lines, [])
        # A data file that no segment of the App takes (this loader declares none).
        with tempfile.NamedTemporaryFile(suffix=".hex") as data:
            data.write(b":00000001FF\n")
            data.flush()
            r, code = run_to_end("--data", data.name, image("loader_hello"))
            self.assertEqual(code, 2, r.lines)
            self.assertEqual(r.lines, [])
            self.assertEqual(r.stderr.splitlines(), ["app_run: --data %s: the App has no data segments" % data.name,
                                                     HINT])
        # A run that outlives its time-out.
        r, code = run_to_end("--count", "--timeout-ms", "1000", image("null_loop_endless"))
        self.assertEqual(code, 1)
        self.assertEqual(r.value("end"), "timeout")
        self.assertGreater(int(r.value("instructions")), 1000)
        # The usage on request, on stdout, and nothing run.
        p = subprocess.run([ARGS.app_run, "--help"], capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.decode().startswith("usage: app_run "), p.stdout)
        self.assertIn("--count", p.stdout.decode())
        self.assertEqual(p.stderr, b"")

    def test_a_data_file_that_cannot_be_read_stops_before_anything_runs(self):
        home = tempfile.mkdtemp(prefix="zel-app-data-")
        try:
            open_to_all(home)
            folder = os.path.join(home, "folder")
            os.mkdir(folder)
            fifo = os.path.join(home, "fifo.hex")
            os.mkfifo(fifo)
            empty = os.path.join(home, "empty.hex")
            open(empty, "wb").close()
            locked = os.path.join(home, "locked.hex")
            with open(locked, "w") as f:
                f.write(":00000001FF\n")
            os.chmod(locked, 0)
            cases = [
                # file, the reason, run unprivileged (root reads any file)
                ("firmware.hex", "no such file", False),
                (folder, "it is a folder", False),
                (fifo, "not a regular file (a FIFO, a device or a socket)", False),
                (empty, "the file is empty", False),
                (locked, "no permission to read it", True),
            ]
            for name, why, unprivileged in cases:
                with self.subTest(why=why):
                    p = subprocess.run([ARGS.app_run, "--data", name, image("segments")], capture_output=True,
                                       cwd=home, env=dict(os.environ, ZELVANE_HOME=home), timeout=60,
                                       preexec_fn=as_unprivileged() if unprivileged else None)
                    self.assertEqual(p.returncode, 2, p.stdout)
                    self.assertEqual(p.stdout, b"")
                    self.assertEqual(p.stderr.decode(), "app_run: cannot read data file %s: %s\n" % (name, why))
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_a_data_file_its_segment_refuses_names_the_file_and_the_segment(self):
        # road_v0's segments: 0 DATA at 0x08100000, 1 NULL_SEGMENT, 2 FLMV0_SEGMENT at 0x20000000,
        # 3 Flm_DataSegment, 4 BLANK.
        home = tempfile.mkdtemp(prefix="zel-app-seg-")
        try:
            data = os.path.join(home, "data.bin")
            with open(data, "wb") as f:
                f.write(bytes(range(64)))
            bad = os.path.join(home, "bad.hex")
            with open(bad, "w") as f:
                f.write("not hex\n")
            flm = os.path.join(ARGS.apps, "flm_demo.flm")
            code_files = ("it takes Intel HEX (.hex, .a79), S-record (.s19, .s28), TI-TXT (.txt) or binary (.bin) "
                          "files with data in its range")
            cases = [
                # files, what app_run says, the road's lines it shows first
                ([bad], ["app_run: --data %s: data segment 0 (DATA at 0x08100000, up to 0x1000 bytes) does not "
                         "load the file's contents: %s" % (bad, code_files)],
                 ["road:   LoadDataSegment Error:DATA", "road:     [bad.hex]"]),
                ([data, data, bad], ["app_run: --data %s: data segment 2 (FLMV0_SEGMENT at 0x20000000, up to 0x4000 "
                                     "bytes) does not load the file's contents: it takes an FLM file (.flm)" % bad],
                 ["road:   LoadFlmFile Error:FLMV0_SEGMENT", "road:     [bad.hex]"]),
                # One file more than the App has segments: a command-line error.
                ([data, data, flm, data, data, bad],
                 ["app_run: --data %s: segment 5 given, the App has 5 data segments" % bad, HINT], []),
            ]
            for files, want, road in cases:
                with self.subTest(files=len(files)):
                    args = [a for f in files for a in ("--data", f)]
                    p = subprocess.run([ARGS.app_run, *args, image("road_v0")], capture_output=True, cwd=home,
                                       env=dict(os.environ, ZELVANE_HOME=home), timeout=60)
                    self.assertEqual(p.returncode, 2, p.stdout)
                    self.assertEqual(p.stderr.decode().splitlines(), want)
                    out = p.stdout.decode().splitlines()
                    self.assertEqual(out[len(out) - len(road):], road)
                    self.assertFalse([l for l in out if l.startswith("log: ")], out)
        finally:
            shutil.rmtree(home, ignore_errors=True)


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
        self.assertEqual(r.value("end"), "normal")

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
        self.assertEqual(r.finish(timeout=40), 4)  # stopped
        self.assertIn("Stop App", r.logs())
        self.assertNotIn("after wait", r.logs())
        self.assertEqual(r.value("end"), "stop")

    def test_every_stop_ends_a_send_to_a_peer_that_reads_nothing(self):
        # The peer reads nothing, as a target that hangs: the App's 4 KiB sends soon wait for the
        # line, which a write gives up only after a minute without a byte taken. The time-out and
        # the signals end the run all the same, long before that (the bound only catches a
        # hang), and the port is left shared. SIGHUP is the terminal app_run runs in closing; one
        # ignored from the start (nohup) stays ignored, and the run goes on to its time-out.
        dfl, ign = signal.SIG_DFL, signal.SIG_IGN
        for how, args, hangup, sig, code, end in [("time-out", ["--timeout-ms", "2000"], dfl, None, 1, "timeout"),
                                                  ("SIGTERM", [], dfl, signal.SIGTERM, 4, "stop"),
                                                  ("SIGINT", [], dfl, signal.SIGINT, 4, "stop"),
                                                  ("SIGHUP", [], dfl, signal.SIGHUP, 4, "stop"),
                                                  ("SIGHUP under nohup", ["--timeout-ms", "5000"], ign, signal.SIGHUP,
                                                   1, "timeout")]:
            with self.subTest(how):
                r = Run("--port", self.p.app, *args, image("uart_stream"), hangup=hangup)
                try:
                    self.assertTrue(self.wait_peer_full(), "the App's sends never came to wait")
                    if sig:
                        r.proc.send_signal(sig)
                    self.assertEqual(r.finish(timeout=20), code, r.lines)
                finally:
                    if r.proc.poll() is None:
                        r.proc.kill()
                        r.proc.wait()
                self.assertEqual(r.value("end"), end)
                excl = bytearray(4)
                fcntl.ioctl(self.p.keep, TIOCGEXCL, excl)
                self.assertEqual(int.from_bytes(excl, "little"), 0, "the port was left exclusive")
                self.drain_peer()

    def wait_peer_full(self, timeout=30):
        """True once bytes wait at the peer and their count has not moved for a while."""
        end = time.monotonic() + timeout
        last, since = -1, time.monotonic()
        while time.monotonic() < end:
            n = bytearray(4)
            fcntl.ioctl(self.p.fd, termios.FIONREAD, n)
            now = int.from_bytes(n, "little")
            if now != last or now == 0:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 0.3:
                return True
            time.sleep(0.02)
        return False

    def drain_peer(self):
        while self.p.read(1 << 20, 0.3):
            pass

    def test_road_lines_come_before_the_apps_through_a_pipe(self):
        # The road's lines, then the App's: the App starts on the engine's thread once the port is
        # open, and its first line must not overtake the road's.
        home = tempfile.mkdtemp(prefix="zel-app-order-")
        try:
            p = subprocess.run([ARGS.app_run, "--port", self.p.app, image("ids")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, ZELVANE_HOME=home), timeout=60)
            lines = p.stdout.decode().splitlines()
            road = [i for i, l in enumerate(lines) if l.startswith("road: ")]
            logs = [i for i, l in enumerate(lines) if l.startswith("log: ")]
            self.assertTrue(road and logs, lines)
            self.assertLess(max(road), min(logs), lines)
            self.assertEqual(lines[-1], "ended: the App ended normally with result 0")
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_a_port_that_does_not_open_says_why(self):
        home = open_to_all(tempfile.mkdtemp(prefix="zel-app-port-"))
        port = os.path.realpath(self.p.app)  # the pty itself: an unprivileged child reaches it
        plain = os.path.join(home, "plain")
        open(plain, "w").close()
        mode = os.stat(port).st_mode & 0o777
        holder = None

        def hold(excl):
            # As the program holds a port: flock, and with excl TIOCEXCL as well.
            nonlocal holder
            holder = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            if excl:
                fcntl.ioctl(holder, termios.TIOCEXCL)

        def release():
            nonlocal holder
            if holder is not None:
                fcntl.ioctl(holder, termios.TIOCNXCL)
                os.close(holder)
                holder = None
            os.chmod(port, mode)

        busy = "busy: another program holds it"
        cases = [
            # the port, what is done to it first, run unprivileged, the reason
            ("/nonexistent/tty", lambda: None, False, "no such port"),
            (plain, lambda: None, False, "not a serial port (no character device)"),
            # Root's open passes TIOCEXCL: its flock finds the port busy. An unprivileged open fails
            # on TIOCEXCL (EBUSY), on a port open to all, so the lock says busy, not the port's mode.
            (port, lambda: hold(False), False, busy),
            (port, lambda: hold(True), False, busy),
            (port, lambda: (os.chmod(port, 0o666), hold(True)), True, busy),
            (port, lambda: os.chmod(port, 0), True, "no permission to open it"),
        ]
        try:
            for name, setup, unprivileged, why in cases:
                with self.subTest(why=why, port=name, unprivileged=unprivileged):
                    setup()
                    try:
                        p = subprocess.run([ARGS.app_run, "--port", name, image("ids")], capture_output=True,
                                           env=dict(os.environ, ZELVANE_HOME=home), timeout=60,
                                           preexec_fn=as_unprivileged() if unprivileged else None)
                    finally:
                        release()
                    self.assertEqual(p.returncode, 2, p.stdout)
                    self.assertEqual(p.stderr.decode(), "app_run: cannot open %s: %s\n" % (name, why))
                    self.assertEqual(p.stdout, b"")
            # Released, the same port opens and the App runs: the lock made it busy.
            p = subprocess.run([ARGS.app_run, "--port", port, image("ids")], capture_output=True,
                               env=dict(os.environ, ZELVANE_HOME=home), timeout=60)
            self.assertEqual(p.returncode, 0, (p.stdout, p.stderr))
        finally:
            release()
            shutil.rmtree(home, ignore_errors=True)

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
