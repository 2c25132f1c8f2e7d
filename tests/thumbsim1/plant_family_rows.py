#!/usr/bin/env python3
"""A catalogue row whose family has no emitter for it does not build, nor
does code that reads an operand its row's layout does not have.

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
Operands are read by name in the struct of the row's layout (operands.h):
a handler body or an emitter planted to read a field its layout lacks, and a
row whose layout column no longer matches the layout its body takes, must
not build either (the handlers and the data emitter are compiled for these).
The unchanged copies must compile, so the failures come from the planted
rows and not from the set-up.

  plant_family_rows.py COMPILER SOURCE CATALOGUE FORMS INCLUDE_DIRS

SOURCE: the check's file; FORMS: the family lists (jit_forms.h).
INCLUDE_DIRS: the library's include folders, separated by '|'. The copies sit
in a folder of their own searched first for "thumbsim1/instructions.inc",
"thumbsim1/jit_forms.h" and "thumbsim1/handler_bodies.h"; the handlers and
the data emitter are taken from SOURCE's folder.
"""
import os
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

# Reads of operands the layout does not have: (what, file planted, text
# replaced, its replacement, source compiled, message expected). MOVS Rd, Rm
# (layout Rm3Rd3) reading an Rn; MOVS given the layout of the compares,
# Rm3Rn3, while its body takes Rm3Rd3; ADDS Rdn, #imm8 (Rdn3imm8) writing
# back an Rd in the data emitter.
FIELD_READS = [
    ("the body of movs_r reading f.rn", "handler_bodies.h",
     "  const uint32_t r = Reg(s, f.rm);\n  Reg(s, f.rd) = r;\n  SetNZ(s, r);\n  return kSimCycles<SimIns::movs_r>;",
     "  const uint32_t r = Reg(s, f.rn);\n  Reg(s, f.rd) = r;\n  SetNZ(s, r);\n  return kSimCycles<SimIns::movs_r>;",
     "handlers.cpp", "has no member named 'rn'"),
    ("the row of movs_r given the layout Rm3Rn3", "instructions.inc",
     'ZEL_SIM_INS(movs_r,     T2L, "movs_r",     Rm3Rd3, ',
     'ZEL_SIM_INS(movs_r,     T2L, "movs_r",     Rm3Rn3, ',
     "handlers.cpp", "Rm3Rn3"),
    ("the data emitter writing f.rd of adds_i8", "jit_emit_data.cpp",
     "      subtract ? a.Sub(R32::eax, f.imm8) : a.Add(R32::eax, f.imm8);\n      rd = f.rdn;",
     "      subtract ? a.Sub(R32::eax, f.imm8) : a.Add(R32::eax, f.imm8);\n      rd = f.rd;",
     "jit_emit_data.cpp", "has no member named 'rd'"),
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


def replace_once(text: str, old: str, new: str, where: str) -> str:
    if text.count(old) != 1:
        raise SystemExit(f"the text to plant not found once in {where}:\n{old}")
    return text.replace(old, new)


def compile_with(compiler, source, includes, folder: Path, catalogue: str, forms: str, headers=None):
    """Compiles `source` with the copies of the catalogue, the family lists and `headers` ({name: text})."""
    (folder / "thumbsim1").mkdir(parents=True, exist_ok=True)
    (folder / "thumbsim1" / "instructions.inc").write_text(catalogue)
    (folder / "thumbsim1" / "jit_forms.h").write_text(forms)
    for name, text in (headers or {}).items():
        (folder / "thumbsim1" / name).write_text(text)
    cmd = [compiler, "-std=c++20", "-fsyntax-only", "-iquote", str(folder)]
    cmd += [f"-I{d}" for d in includes]
    cmd.append(source)
    # The C locale: the compiler's messages in plain ASCII quotes.
    return subprocess.run(cmd, capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})


def main(argv):
    if len(argv) != 6:
        print(__doc__)
        return 2
    compiler, source, catalogue_path, forms_path, include_arg = argv[1:]
    includes = [d for d in include_arg.split("|") if d]
    catalogue = Path(catalogue_path).read_text()
    forms = Path(forms_path).read_text()
    sim_folder = Path(source).parent
    failures = []
    with tempfile.TemporaryDirectory(prefix="zel-plant-") as tmp:
        for unchanged in (source, sim_folder / "handlers.cpp", sim_folder / "jit_emit_data.cpp"):
            result = compile_with(compiler, str(unchanged), includes, Path(tmp) / "unchanged", catalogue, forms)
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
        for k, (what, planted_file, old, new, compiled, want) in enumerate(FIELD_READS):
            folder = Path(tmp) / f"field{k}"
            planted_catalogue, headers, source_file = catalogue, {}, str(sim_folder / compiled)
            if planted_file == "instructions.inc":
                planted_catalogue = replace_once(catalogue, old, new, planted_file)
            elif planted_file.endswith(".h"):
                headers[planted_file] = replace_once((sim_folder / planted_file).read_text(), old, new, planted_file)
            else:  # the compiled source itself
                folder.mkdir(parents=True)
                source_file = str(folder / compiled)
                Path(source_file).write_text(replace_once((sim_folder / compiled).read_text(), old, new, compiled))
            result = compile_with(compiler, source_file, includes, folder, planted_catalogue, forms, headers)
            if result.returncode == 0:
                failures.append(f"{what}: built")
            elif want not in result.stderr:
                failures.append(f"{what}: failed without '{want}':\n{result.stderr}")
    for f in failures:
        print(f)
    if not failures:
        print(f"{len(PLANTED) + len(SECOND_ROWS) + len(FIELD_READS)} planted faults fail to build, "
              "the unchanged sources build")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
