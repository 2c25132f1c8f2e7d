#!/usr/bin/env python3
"""A catalogue row whose family has no emitter for it does not build.

Plants rows into a copy of the instruction catalogue (instructions.inc), each
moved into a family whose emitter does not list it, and compiles the
translator's family check (jit_forms.cpp) against that copy: every planted
row must fail to compile, with the message that names the row. Some rows are
planted inside a family as well: moved into data processing and added to the
list of one of its routines (in a copy of jit_forms.h) without an operation
of that routine, the fault of a routine that would take any id it is given.
The unchanged copies must compile, so the failures come from the planted
rows and not from the set-up.

  plant_family_rows.py COMPILER SOURCE CATALOGUE FORMS INCLUDE_DIRS

SOURCE: the check's file; FORMS: the family lists (jit_forms.h).
INCLUDE_DIRS: the library's include folders, separated by '|'. The copies sit
in a folder of their own searched first for "thumbsim1/instructions.inc" and
"thumbsim1/jit_forms.h".
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# (row, family it is moved into, data-processing routine whose list it
# joins or None): a shift by register into data processing, whose emitter has
# no shift by register; PUSH into loads and stores; a load into the branches;
# an addition into the forms that do nothing; BX into the branches. Then
# inside data processing: a shift by register into the list of the shifts by
# an immediate, ROR into the routine of Rd := f(Rm), ASR by register into the
# compares.
PLANTED = [
    ("lsls_r", "DataProcessing", None),
    ("push", "LoadStore", None),
    ("ldr_i", "Branch", None),
    ("adds_r", "NoOp", None),
    ("bx", "Branch", None),
    ("lsls_r", "DataProcessing", "ShiftByImmediate"),
    ("rors", "DataProcessing", "FromRm"),
    ("asrs_r", "DataProcessing", "Compare"),
]


def plant(catalogue: str, row: str, family: str) -> str:
    """The catalogue with `row`'s family column (the last) set to `family`."""
    pattern = re.compile(r"^(ZEL_SIM_INS(?:32)?\(" + re.escape(row) + r",.*,\s*)(\w+)\)\s*$", re.M)
    planted, n = pattern.subn(lambda m: m.group(1) + family + ")", catalogue)
    if n != 1:
        raise SystemExit(f"row {row} not found once in the catalogue")
    return planted


def plant_in_form(forms: str, row: str, form: str) -> str:
    """The family lists with `row` added to the ids JitDataFormOf gives `form`."""
    pattern = re.compile(r"^(\s*)(return JitDataForm::" + re.escape(form) + r";)$", re.M)
    planted, n = pattern.subn(lambda m: f"{m.group(1)[:-2]}case SimIns::{row}:\n{m.group(1)}{m.group(2)}", forms)
    if n != 1:
        raise SystemExit(f"the list of {form} not found once in the family lists")
    return planted


def compile_with(compiler, source, includes, folder: Path, catalogue: str, forms: str):
    (folder / "thumbsim1").mkdir(parents=True, exist_ok=True)
    (folder / "thumbsim1" / "instructions.inc").write_text(catalogue)
    (folder / "thumbsim1" / "jit_forms.h").write_text(forms)
    cmd = [compiler, "-std=c++20", "-fsyntax-only", "-iquote", str(folder)]
    cmd += [f"-I{d}" for d in includes]
    cmd.append(source)
    return subprocess.run(cmd, capture_output=True, text=True)


def main(argv):
    if len(argv) != 6:
        print(__doc__)
        return 2
    compiler, source, catalogue_path, forms_path, include_arg = argv[1:]
    includes = [d for d in include_arg.split("|") if d]
    catalogue = Path(catalogue_path).read_text()
    forms = Path(forms_path).read_text()
    failures = []
    with tempfile.TemporaryDirectory(prefix="zel-plant-") as tmp:
        result = compile_with(compiler, source, includes, Path(tmp) / "unchanged", catalogue, forms)
        if result.returncode != 0:
            print(result.stderr)
            return 1  # the set-up itself does not build: nothing below would mean anything
        for k, (row, family, form) in enumerate(PLANTED):
            what = f"{row} planted into {family}" + (f" and the list of {form}" if form else "")
            planted_forms = plant_in_form(forms, row, form) if form else forms
            result = compile_with(compiler, source, includes, Path(tmp) / str(k), plant(catalogue, row, family),
                                  planted_forms)
            want = f"catalogue row {row}: its family ({family}) has no emitter for it"
            if result.returncode == 0:
                failures.append(f"{what}: built")
            elif want not in result.stderr:
                failures.append(f"{what}: failed without naming the row:\n{result.stderr}")
    for f in failures:
        print(f)
    if not failures:
        print(f"{len(PLANTED)} planted rows fail to build, the unchanged catalogue builds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
