#!/usr/bin/env python3
"""A catalogue row whose family has no emitter for it does not build.

Plants rows into a copy of the instruction catalogue (instructions.inc), each
moved into a family whose emitter does not list it, and compiles the
translator's dispatch (jit_emit.cpp) against that copy: every planted row must
fail to compile, with the message that names the row. The unchanged copy must
compile, so the failures come from the planted rows and not from the set-up.

  plant_family_rows.py COMPILER SOURCE CATALOGUE INCLUDE_DIRS

INCLUDE_DIRS: the library's include folders, separated by '|'. The copy sits
in a folder of its own searched first for "thumbsim1/instructions.inc".
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# (row, family it is moved into): a shift by register into data processing,
# whose emitter has no shift by register; PUSH into loads and stores; a load
# into the branches; an addition into the forms that do nothing; BX into the
# branches.
PLANTED = [
    ("lsls_r", "DataProcessing"),
    ("push", "LoadStore"),
    ("ldr_i", "Branch"),
    ("adds_r", "NoOp"),
    ("bx", "Branch"),
]


def plant(catalogue: str, row: str, family: str) -> str:
    """The catalogue with `row`'s family column (the last) set to `family`."""
    pattern = re.compile(r"^(ZEL_SIM_INS(?:32)?\(" + re.escape(row) + r",.*,\s*)(\w+)\)\s*$", re.M)
    planted, n = pattern.subn(lambda m: m.group(1) + family + ")", catalogue)
    if n != 1:
        raise SystemExit(f"row {row} not found once in the catalogue")
    return planted


def compile_with(compiler, source, includes, folder: Path, catalogue: str):
    (folder / "thumbsim1").mkdir(parents=True, exist_ok=True)
    (folder / "thumbsim1" / "instructions.inc").write_text(catalogue)
    cmd = [compiler, "-std=c++20", "-fsyntax-only", "-iquote", str(folder)]
    cmd += [f"-I{d}" for d in includes]
    cmd.append(source)
    return subprocess.run(cmd, capture_output=True, text=True)


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    compiler, source, catalogue_path, include_arg = argv[1:]
    includes = [d for d in include_arg.split("|") if d]
    catalogue = Path(catalogue_path).read_text()
    failures = []
    with tempfile.TemporaryDirectory(prefix="zel-plant-") as tmp:
        result = compile_with(compiler, source, includes, Path(tmp) / "unchanged", catalogue)
        if result.returncode != 0:
            print(result.stderr)
            return 1  # the set-up itself does not build: nothing below would mean anything
        for row, family in PLANTED:
            result = compile_with(compiler, source, includes, Path(tmp) / row, plant(catalogue, row, family))
            want = f"catalogue row {row}: its family ({family}) has no emitter for it"
            if result.returncode == 0:
                failures.append(f"{row} planted into {family}: built")
            elif want not in result.stderr:
                failures.append(f"{row} planted into {family}: failed without naming the row:\n{result.stderr}")
    for f in failures:
        print(f)
    if not failures:
        print(f"{len(PLANTED)} planted rows fail to build, the unchanged catalogue builds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
