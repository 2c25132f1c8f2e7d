#!/usr/bin/env python3
"""A catalogue row whose family has no emitter for it does not build.

Plants rows into a copy of the instruction catalogue (instructions.inc), each
moved into a family whose emitter does not list it, and compiles the
translator's family check (jit_forms.cpp) against that copy: every planted
row must fail to compile, with the message that names the row. Some rows are
planted inside a family as well: moved into data processing and added to the
list of one of its routines (in a copy of jit_forms.h) without an operation
of that routine, the fault of a routine that would take any id it is given.
And a form given a second row in the data table (JitDataOf in jit_forms.h),
for another routine or another operation of its own routine, must not build
either: two rows for one form would leave one of them unused and unreported.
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
# inside data processing: a shift by register given a row of the shifts by
# an immediate, ROR a row of the routine of Rd := f(Rm), ASR by register a
# row of the compares, each without an operation.
PLANTED = [
    ("lsls_r", "DataProcessing", None),
    ("push", "LoadStore", None),
    ("ldr_i", "Branch", None),
    ("adds_r", "NoOp", None),
    ("bx", "Branch", None),
    ("lsls_r", "DataProcessing", "JitShift::None"),
    ("rors", "DataProcessing", "JitFromRm::None"),
    ("asrs_r", "DataProcessing", "JitCompare::None"),
]

# (form, operation of its second row): a shift by an immediate given a
# compare as well, a compare given another compare, MULS given a move.
SECOND_ROWS = [
    ("lsls_i", "JitCompare::Subtract"),
    ("cmp_r4", "JitCompare::Add"),
    ("muls", "JitLogic::Move"),
]


def plant(catalogue: str, row: str, family: str) -> str:
    """The catalogue with `row`'s family column (the last) set to `family`."""
    pattern = re.compile(r"^(ZEL_SIM_INS(?:32)?\(" + re.escape(row) + r",.*,\s*)(\w+)\)\s*$", re.M)
    planted, n = pattern.subn(lambda m: m.group(1) + family + ")", catalogue)
    if n != 1:
        raise SystemExit(f"row {row} not found once in the catalogue")
    return planted


def plant_in_form(forms: str, row: str, operation: str) -> str:
    """The family lists with a row for `row` giving it `operation`, put last in the data table."""
    start = forms.find("constexpr JitDataOp JitDataOf(SimIns id) {")
    end = forms.find("default:", start)
    if start < 0 or end < 0:
        raise SystemExit("the data table (JitDataOf) not found in the family lists")
    return forms[:end] + f"case SimIns::{row}:\n      return {operation};\n    " + forms[end:]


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
        for k, (row, family, operation) in enumerate(PLANTED):
            what = f"{row} planted into {family}" + (f" with a row of {operation}" if operation else "")
            planted_forms = plant_in_form(forms, row, operation) if operation else forms
            result = compile_with(compiler, source, includes, Path(tmp) / str(k), plant(catalogue, row, family),
                                  planted_forms)
            want = f"catalogue row {row}: its family ({family}) has no emitter for it"
            if result.returncode == 0:
                failures.append(f"{what}: built")
            elif want not in result.stderr:
                failures.append(f"{what}: failed without naming the row:\n{result.stderr}")
        for k, (row, operation) in enumerate(SECOND_ROWS):
            what = f"{row} given a second data row of {operation}"
            result = compile_with(compiler, source, includes, Path(tmp) / f"second{k}", catalogue,
                                  plant_in_form(forms, row, operation))
            if result.returncode == 0:
                failures.append(f"{what}: built")
            elif "duplicate case value" not in result.stderr:
                failures.append(f"{what}: failed for another reason:\n{result.stderr}")
    for f in failures:
        print(f)
    if not failures:
        print(f"{len(PLANTED) + len(SECOND_ROWS)} planted rows fail to build, the unchanged catalogue builds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
