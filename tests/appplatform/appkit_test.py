#!/usr/bin/env python3
"""The App kit (appkit/) as its users use it.

--label build: the kit copied to a temporary folder outside the source tree
and built there with make (each example) and with its CMakeLists.txt alone;
both give the same App files, and nothing the build reads lies outside the
copy. The gate wrappers are no tail calls at -O2, where a plain call through
a function pointer is one. The joiner's --help and its refusals.

--label run: the kit's examples through the headless runner app_run: hello
against nothing (its lines in order); terminal against this script as the
peer on a socat pair (the rate it sets, the echo and the framed packets byte
for byte); and a probe App built from a copy of the kit at -O2, whose gate
calls sit in tail position and whose checksum gates write R1 back."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

import app_peer_test as base

ARGS = None
EXAMPLES = ("hello", "terminal", "flash_stm32")


def copy_kit():
    """A copy of the kit in a fresh temporary folder, outside the source tree."""
    top = tempfile.mkdtemp(prefix="zel-appkit-")
    kit = os.path.join(top, "appkit")
    shutil.copytree(ARGS.kit, kit, ignore=shutil.ignore_patterns("build", "*.ZelvaneApp"))
    return top, kit


def paths_inside(text, folder):
    """The paths in text that lie in folder, compared as whole paths (a
    folder beside it whose name merely begins with folder's does not count)."""
    found = []
    for token in re.findall(r"/[^\s'\"`:;,()\[\]]+", text):
        path = os.path.normpath(token)
        if path == folder or path.startswith(folder.rstrip(os.sep) + os.sep):
            found.append(token)
    return found


def kit_env(top):
    """A user's environment: the system's PATH and a home of its own, nothing of the project."""
    return {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": top, "LANG": "C"}


def run(cmd, cwd, env):
    return subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def hex_image(path):
    """The bytes of an Intel HEX file: {address: byte}."""
    mem = {}
    base_addr = 0
    with open(path) as f:
        for line in f:
            raw = bytes.fromhex(line.strip()[1:])
            kind = raw[3]
            if kind == 4:
                base_addr = int.from_bytes(raw[4:6], "big") << 16
            elif kind == 0:
                at = base_addr + int.from_bytes(raw[1:3], "big")
                for i, b in enumerate(raw[4:4 + raw[0]]):
                    mem[at + i] = b
    return mem


def read_bytes(mem, at, n):
    return bytes(mem.get(at + i, 0xFF) for i in range(n))


class KitBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top, cls.kit = copy_kit()
        cls.env = kit_env(cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_make_and_cmake_build_the_same_apps_from_the_copy_alone(self):
        project = os.path.dirname(os.path.abspath(ARGS.kit))
        self.assertFalse(self.kit.startswith(project + os.sep))
        for app in EXAMPLES:
            r = run(["make", "APP=" + app], self.kit, self.env)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertEqual(paths_inside(r.stdout, project), [], r.stdout)
            self.assertIn("App file: %s.ZelvaneApp" % app, r.stdout)
            mem = hex_image(os.path.join(self.kit, app + ".ZelvaneApp"))
            # The main image's signature and first text, the loader's signature.
            self.assertEqual(read_bytes(mem, 0x100, 16), b"ZelvaneIspAppSig")
            self.assertEqual(read_bytes(mem, 0x120, len(app) + 1), app.encode() + b"\0")
            self.assertEqual(read_bytes(mem, 0x08000200, 20), b"ZelvaneLoaderSig V1\0")
        # Every file the compiler read lies inside the copy.
        deps = [f for f in os.listdir(os.path.join(self.kit, "build")) if f.endswith(".d")]
        self.assertEqual(len(deps), 5)
        for name in deps:
            with open(os.path.join(self.kit, "build", name)) as f:
                for path in f.read().replace("\\\n", " ").replace(":", " ").split():
                    self.assertFalse(os.path.isabs(path) or path.startswith(".."), (name, path))
                    self.assertTrue(os.path.exists(os.path.join(self.kit, path)), (name, path))
        # The plain loader: signature, no data segments (the zero record at 0x300), an empty run.
        plain = hex_image(os.path.join(self.kit, "build", "plain_loader.hex"))
        self.assertEqual(read_bytes(plain, 0x08000200, 20), b"ZelvaneLoaderSig V1\0")
        self.assertEqual(read_bytes(plain, 0x08000300, 64), bytes(64))
        # flash_stm32's own loader declares its segment.
        flash = hex_image(os.path.join(self.kit, "flash_stm32.ZelvaneApp"))
        self.assertEqual(read_bytes(flash, 0x08000300, 12), b"STM32_FLASH\0")
        self.assertEqual(read_bytes(flash, 0x08000324, 8), bytes.fromhex("0000000800000200"))

        # The kit's CMakeLists.txt by itself, in a build folder of the copy.
        cbuild = os.path.join(self.kit, "cbuild")
        r = run(["cmake", "-S", ".", "-B", cbuild], self.kit, self.env)
        self.assertEqual(r.returncode, 0, r.stdout)
        r = run(["cmake", "--build", cbuild], self.kit, self.env)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(paths_inside(r.stdout, project), [], r.stdout)
        for app in EXAMPLES:
            with open(os.path.join(self.kit, app + ".ZelvaneApp"), "rb") as a, \
                 open(os.path.join(cbuild, app + ".ZelvaneApp"), "rb") as b:
                self.assertEqual(a.read(), b.read(), app)

    def test_an_app_without_its_texts_does_not_build(self):
        top, kit = copy_kit()
        try:
            os.mkdir(os.path.join(kit, "notexts"))
            with open(os.path.join(kit, "notexts", "main.c"), "w") as f:
                f.write('#include "zelapp.h"\nint main(void) { ZelLog("no texts"); return 0; }\n')
            r = run(["make", "APP=notexts", "SRC=notexts"], kit, kit_env(top))
            self.assertNotEqual(r.returncode, 0, r.stdout)
            self.assertIn("ZEL_MAIN_TEXTS missing", r.stdout)
            self.assertFalse(os.path.exists(os.path.join(kit, "notexts.ZelvaneApp")))
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def test_gate_wrappers_are_no_tail_calls(self):
        probe = os.path.join(self.kit, "probe.c")
        with open(probe, "w") as f:
            f.write('#include "zelapp.h"\n'
                    "uint32_t Tick(void) { return SvcTickMs(); }\n"
                    "int32_t Line(const char* t) { return SvcLogLine(t); }\n"
                    "uint64_t Sum(const void* p, uint32_t n) { return SvcFletcher32(p, n); }\n"
                    "typedef uint32_t (*Fn)(void);\n"
                    "uint32_t Naive(void) { return ((Fn)0x20010089u)(); }\n")

        def disassembly(cpu):
            obj = os.path.join(self.kit, "probe.o")
            r = run(["arm-none-eabi-gcc", "-mcpu=" + cpu, "-mthumb", "-O2", "-Iinclude", "-c", probe, "-o", obj],
                    self.kit, self.env)
            self.assertEqual(r.returncode, 0, r.stdout)
            r = run(["arm-none-eabi-objdump", "-d", obj], self.kit, self.env)
            funcs = {}
            name = None
            for line in r.stdout.splitlines():
                if line.endswith(">:"):
                    name = line.split("<")[1][:-2]
                    funcs[name] = []
                elif name and "\t" in line:
                    funcs[name].append(line.split("\t", 2)[-1])
            return funcs

        def branches_away(code):
            return any(i.startswith("bx\tr") and i != "bx\tlr" or i.startswith("b.w\t") or i.startswith("b\t")
                       for i in code)

        # Cortex-M0 is the platform's core; a Thumb-2 build is where gcc makes tail calls of calls
        # through pointers, and the wrappers must hold there too.
        for cpu in ("cortex-m0", "cortex-m3"):
            funcs = disassembly(cpu)
            for fn in ("Tick", "Line", "Sum"):
                self.assertTrue(any(i.startswith("blx") for i in funcs[fn]), (cpu, fn, funcs[fn]))
                self.assertFalse(branches_away(funcs[fn]), (cpu, fn, funcs[fn]))
        # The check would catch it: there the plain call through a pointer is a tail call.
        self.assertTrue(branches_away(funcs["Naive"]), funcs["Naive"])

    def test_joiner_help_and_refusals(self):
        join = os.path.join(self.kit, "tools", "zelapp-join")
        r = run([join, "--help"], self.kit, self.env)
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage: zelapp-join", r.stdout)
        self.assertIn("--output", r.stdout)
        r = run(["make", "plain"], self.kit, self.env)
        self.assertEqual(r.returncode, 0, r.stdout)
        plain = os.path.join(self.kit, "build", "plain_loader.hex")
        out = os.path.join(self.top, "x.ZelvaneApp")
        bad = os.path.join(self.top, "bad.hex")
        with open(bad, "w") as f:
            f.write(":0400000001020304F1\n:00000001FF\n")  # checksum off by one
        for args, why in (([plain, plain], "lies outside this image"), ([bad, plain], "bad length or checksum"),
                          ([plain], "")):
            r = run([join, "-o", out, *args], self.kit, self.env)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertIn(why, r.stdout)
            self.assertFalse(os.path.exists(out))


class KitRun(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zel-appkit-home-")
        os.environ["ZELVANE_HOME"] = self.home

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def app(self, name):
        return os.path.join(ARGS.apps, name + ".ZelvaneApp")

    def test_hello_writes_its_lines_in_order(self):
        r, code = base.run_to_end(self.app("hello"), timeout=60)
        self.assertEqual(code, 0, r.stderr)
        self.assertEqual([l for l in r.logs() if l.startswith("hello:")],
                         ["hello: Hello from the App kit", "hello: running on the Zelvane App platform",
                          "hello: counted to ten", "hello: press a key within ms 3000", "hello: no key",
                          "hello: bye"], r.lines)
        self.assertEqual(r.value("end"), "normal")  # main returned through the start-up code's end
        self.assertEqual(r.value("ended:"), "the App ended normally with result 0")

    def test_terminal_echoes_and_frames_lines(self):
        def frame(kind, payload):
            x = 0
            for b in payload:
                x ^= b
            tag, count = 0x60 | kind, len(payload) - 1
            return bytes([tag, count, x, tag ^ count ^ x]) + payload

        p = base.Peer()
        try:
            r = base.Run("--port", p.app, "--baud", "115200", "--timeout-ms", "60000", self.app("terminal"))
            self.assertEqual(p.read(11), frame(1, b"ZELTERM"))
            self.assertTrue(r.wait_line("log: terminal: ready"), r.lines)
            self.assertEqual(termios.tcgetattr(p.keep)[5], termios.B57600)
            long_line = bytes(b for b in ((i * 37 + 11) & 0xFF for i in range(300)) if b not in b"\r\n\x04")[:256]
            sent = 0
            for chunk, packet in ((b"abc\r", frame(2, b"abc")), (b"\r", b""), (long_line + b"\n", frame(2, long_line)),
                                  (b"\x00\xff\n", frame(2, b"\x00\xff"))):
                p.write(chunk)
                self.assertEqual(p.read(len(chunk) + len(packet)), chunk + packet)
                sent += len(chunk)
            p.write(b"\x04")
            self.assertEqual(r.finish(), 0)
            self.assertEqual(p.quiet(), b"")
            logs = r.logs()
            for line in ("terminal: baud 57600", "terminal: echoed %d" % sent, "terminal: packets 3"):
                self.assertIn(line, logs)
        finally:
            p.close()

    def test_readme_step_6_runs_after_the_steps_before_it(self):
        # Step 6 follows step 2 (the examples built into appkit/) and step 3 (bash scripts/run.sh,
        # which builds into its own build folder): its commands name the runner that run.sh builds
        # and the App files that step 2 makes, and run as written from the repository's root.
        root = os.path.dirname(os.path.abspath(ARGS.kit))
        with open(os.path.join(root, "README.md")) as f:
            text = f.read()
        with open(os.path.join(root, "scripts", "run.sh")) as f:
            run_sh = f.read()
        release = re.search(r"^build=(\S+)$", run_sh, re.M).group(1)
        self.assertRegex(run_sh, r"--target zelvane app_run\b", "run.sh builds app_run")
        step2 = text[text.index("2. **Build the examples.**"):text.index("3. **Open a port.**")]
        self.assertIn("\n       make -C appkit\n", step2)
        examples = sorted(os.listdir(os.path.join(ARGS.kit, "examples")))
        step = text[text.index("6. **Headless, for CI.**"):]
        step = step[:step.index("\n\n**")]
        commands = [line.split() for line in step.replace("\\\n", " ").splitlines()
                    if line.startswith("       ") and "/src/tools/app_run" in line]
        self.assertEqual(len(commands), 3, step)
        for cmd in commands:
            self.assertEqual(cmd[0], release + "/src/tools/app_run", cmd)
            apps = [a for a in cmd if a.endswith(".ZelvaneApp")]
            self.assertEqual(len(apps), 1, cmd)
            m = re.fullmatch(r"appkit/(\w+)\.ZelvaneApp", apps[0])
            self.assertTrue(m and m.group(1) in examples, (apps[0], examples))
            if "--port" not in cmd:  # runs here as the README says: this build's runner, the
                # examples as make builds them from the same sources
                args = [ARGS.app_run] + [os.path.join(ARGS.apps, os.path.basename(a)) if a in apps else a
                                         for a in cmd[1:]]
                p = subprocess.run(args, cwd=root, capture_output=True, text=True, timeout=120,
                                   env=dict(os.environ, ZELVANE_HOME=self.home))
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertIn("end normal", p.stdout)

    def test_mains_result_and_a_fault_reach_the_exit_code(self):
        top, kit = copy_kit()
        try:
            cases = (("result7", "return 7;", 1, "normal", "ended: the App ended normally with result 7"),
                     ("result0", "return 0;", 0, "normal", "ended: the App ended normally with result 0"),
                     ("trapped", "__builtin_trap();", 3, "fault", "ended: the App stopped on a fault"))
            for name, body, want, end, ended in cases:
                os.mkdir(os.path.join(kit, name))
                with open(os.path.join(kit, name, "main.c"), "w") as f:
                    f.write('#include "zelapp.h"\nZEL_MAIN_TEXTS("%s", "", "");\n'
                            'int main(void) { ZelLog("%s runs"); %s }\n' % (name, name, body))
                r = run(["make", "APP=" + name, "SRC=" + name], kit, kit_env(top))
                self.assertEqual(r.returncode, 0, r.stdout)
                for extra in ([], ["--loader"]):
                    run_, code = base.run_to_end(*extra, os.path.join(kit, name + ".ZelvaneApp"))
                    if extra:  # the plain loader returns 0
                        self.assertEqual((code, run_.value("end")), (0, "normal"), run_.lines)
                        continue
                    self.assertEqual(code, want, run_.lines)
                    self.assertIn(name + " runs", run_.logs())
                    self.assertEqual(run_.value("end"), end)
                    self.assertTrue(run_.lines[-1].startswith(ended), run_.lines)
                    if end == "normal":  # main's result reaches the host in R0
                        self.assertEqual(run_.value("r0"), "0x%08X" % int(body.split()[1].rstrip(";")))
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def test_probe_built_at_o2_returns_from_every_gate(self):
        top, kit = copy_kit()
        try:
            os.mkdir(os.path.join(kit, "probe"))
            with open(os.path.join(kit, "probe", "main.c"), "w") as f:
                f.write(PROBE)
            r = run(["make", "APP=probe", "SRC=probe", "CFLAGS=-O2 -g"], kit, kit_env(top))
            self.assertEqual(r.returncode, 0, r.stdout)
            run_, code = base.run_to_end(os.path.join(kit, "probe.ZelvaneApp"))
            self.assertEqual(code, 0, run_.stderr)
            logs = [l for l in run_.logs() if l.startswith("probe ")]
            self.assertEqual(logs, ["probe tick ok", "probe fletcher words 2", "probe fletcher same 1",
                                    "probe unwind words 3", "probe crc16 bytes 5", "probe end"], run_.lines)
        finally:
            shutil.rmtree(top, ignore_errors=True)


# Gate calls in tail position (noinline functions that return a gate's
# result), and the three gates that cut their count in R1 and write it back:
# buffers that end 8, 12 and 5 bytes before the end of RAM.
PROBE = r'''
#include "zelapp.h"
ZEL_MAIN_TEXTS("probe", "", "");
__attribute__((noinline)) uint32_t Tick(void) { return SvcTickMs(); }
__attribute__((noinline)) uint64_t Fletcher(const void* p, uint32_t n) { return SvcFletcher32(p, n); }
extern uint32_t _estack[];
int main(void) {
  const uint32_t a = Tick(), b = Tick();
  ZelLog(b - a < 1000u ? "probe tick ok" : "probe tick bad");
  const uint8_t* end = (const uint8_t*)_estack;
  const uint64_t f = Fletcher(end - 8, 10);
  ZelLogValue("probe fletcher words ", (int32_t)ZEL_R1(f));
  ZelLogValue("probe fletcher same ", ZEL_R0(f) == ZEL_R0(Fletcher(end - 8, 2)));
  ZelLogValue("probe unwind words ", (int32_t)ZEL_R1(SvcCrc32Unwind(end - 12, 100, 0x55u)));
  ZelLogValue("probe crc16 bytes ", (int32_t)ZEL_R1(SvcCrc16Unwind(end - 5, 9, 0x1234u)));
  ZelLog("probe end");
  return 0;
}
'''


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--label", choices=["build", "run"], required=True)
    ap.add_argument("--kit", required=True)
    ap.add_argument("--app-run")
    ap.add_argument("--apps")
    ARGS, rest = ap.parse_known_args()
    base.ARGS = ARGS
    suite = unittest.TestLoader().loadTestsFromTestCase(KitBuild if ARGS.label == "build" else KitRun)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
