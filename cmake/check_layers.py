#!/usr/bin/python3
"""Checks the layers of the source tree (src/).

Each folder of src/ is one library. The layers, lowest first, are those of
layers.txt beside this script (the build reads the same file).

A file includes only headers of its own folder and of the layers below it
("folder/header.h", or a header of its own folder without a folder name).
A header named through "." or ".." counts as the folder it lands in, and a
file in a subfolder belongs to its top folder. Each folder's CMake files
link, likewise, only libraries made in its own folder or in the layers
below it (a library belongs to the folder whose CMake file adds it).
Folders that share a layer include and link nothing of each other, so no
arrow between two folders ever points back: the folders form one order.
The Qt-free part of the platform layer (the Linux stand-ins for the system
calls) sits below the device model, which reads its ini files through it;
its Qt part sits at the same layer and is held to the Qt rule below.

Qt rule: code without Qt stays without Qt. A file belongs to the Qt part
when it lives in app/ or forms/, when its name ends in "_qt" (platform's
Qt implementations), or when it is a form: its name starts with "T" and a
letter (TZelvaneForm, TfmCppFunc, TKeysForm). Every other file is Qt-free:
it includes no Qt header (<Q...>, <Qt...>) and no header of the Qt part.
These are the files the non-Qt libraries (zel_<folder>) are built from.

Usage: check_layers.py SRC_DIR      (exit 1 and one line per violation)
       check_layers.py --self-test  (the rules catch planted violations)
"""
import os
import re
import sys
import tempfile

LAYERS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.txt")


def read_layers(path):
    """The layers of the file, lowest first: one list of folders per line."""
    with open(path, encoding="utf-8") as f:
        return [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]


LAYERS = read_layers(LAYERS_FILE)
RANK = {name: rank for rank, names in enumerate(LAYERS) for name in names}
QT_FOLDERS = {"app", "forms"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ADD_TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([A-Za-z0-9_]+)")
LINK = re.compile(r"\btarget_link_libraries\(\s*([A-Za-z0-9_]+)([^)]*)\)")
QT_HEADER = re.compile(r"^Q[A-Za-z]|^Qt")


def is_qt_part(folder, name):
    base = os.path.splitext(name)[0]
    return folder in QT_FOLDERS or base.endswith("_qt") or re.match(r"^T[A-Za-z]", base) is not None


def arrow(where, folder, what, other):
    """The problem with an arrow from folder to other, or None when it points down."""
    if RANK[other] > RANK[folder]:
        return (f"{where}: {folder} (layer {RANK[folder]}) {what} of the higher layer "
                f"{other} (layer {RANK[other]})")
    if RANK[other] == RANK[folder] and other != folder:
        return f"{where}: {folder} {what} of {other}, which shares its layer {RANK[folder]}"
    return None


def included_folder(rel_dir, header):
    """The src/ folder and file name a quoted include lands in, or (None, name) outside src/."""
    if header.startswith("."):
        header = os.path.join(rel_dir, header)  # searched from the including file's folder
    elif "/" not in header:
        return rel_dir.split("/")[0], header
    target = os.path.normpath(header)
    other, _, name = target.partition("/")
    if other == ".." or not name:
        return None, target
    return other, os.path.basename(target)


def source_files(src, folder):
    """(path relative to src/, name) of every file below the folder, sorted."""
    found = []
    for root, dirs, names in os.walk(os.path.join(src, folder)):
        dirs.sort()
        rel_dir = os.path.relpath(root, src)
        found += [(rel_dir, name) for name in sorted(names)]
    return found


def check_includes(src, folder, problems):
    for rel_dir, name in source_files(src, folder):
        if not name.endswith(SOURCE_EXT):
            continue
        rel = f"{rel_dir}/{name}"
        qt_free = not is_qt_part(folder, name)
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, header = m.groups()
                where = f"{rel}:{number}"
                if kind == "<":
                    if qt_free and QT_HEADER.match(header):
                        problems.append(f"{where}: Qt-free file includes Qt header <{header}>")
                    continue
                other, other_name = included_folder(rel_dir, header)
                if other not in RANK:
                    continue  # a header of the tests or a system folder
                problem = arrow(where, folder, f'includes "{header}"', other)
                if problem:
                    problems.append(problem)
                if qt_free and is_qt_part(other, other_name):
                    problems.append(f'{where}: Qt-free file includes "{header}" of the Qt part')


def cmake_files(src, folder):
    return [f"{rel_dir}/{name}" for rel_dir, name in source_files(src, folder)
            if name == "CMakeLists.txt" or name.endswith(".cmake")]


def check_links(src, folders, problems):
    owner = {}
    texts = {}
    for folder in folders:
        for rel in cmake_files(src, folder):
            with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
                texts[rel] = (folder, f.read())
            for target in ADD_TARGET.findall(texts[rel][1]):
                owner[target] = folder
    for rel, (folder, text) in texts.items():
        for m in LINK.finditer(text):
            where = f"{rel}:{text.count(chr(10), 0, m.start()) + 1}"
            for lib in m.group(2).split():
                if lib in owner:
                    problem = arrow(where, folder, f"links {lib}", owner[lib])
                    if problem:
                        problems.append(problem)


def check(src):
    problems = []
    folders = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in RANK:
            problems.append(f"{folder}/: folder has no layer; add it to {LAYERS_FILE}")
            continue
        folders.append(folder)
        check_includes(src, folder, problems)
    check_links(src, folders, problems)
    return problems


def self_test():
    planted = {
        "util/ok.h": '#include <cstdint>\n#include "util/other.h"\n',
        "util/up.cpp": '#include "device/model.h"\n',
        "crypto/qt.cpp": "#include <QString>\n",
        "device/model.h": '#include "util/ok.h"\n#include "crypto/tag.h"\n#include "platform/inifile.h"\n',
        "platform/hotkeys_qt.cpp": "#include <QWidget>\n",
        "mainwindow/rxview.cpp": '#include "TZelvaneForm.h"\n',
        "mainwindow/TZelvaneForm.cpp": '#include <QMainWindow>\n#include "serial/rscom.h"\n',
        "serial/rscom.cpp": '#include "thumbsim1/sim.h"\n#include "mainwindow/rxview.h"\n#include "device/model.h"\n',
        "security/keys.cpp": '#include "appstate/appstate.h"\n#include "appplatform/appmem.h"\n',
        "appplatform/runner.cpp": '#include "security/keys.h"\n#include "appstate/flm.h"\n',
        # Back-arrows that do not name the folder first: through the including file's folder,
        # through "..", from a subfolder.
        "security/paths.cpp": ('#include "../appplatform/appmem.h"\n#include "security/../appplatform/runner.h"\n'
                               '#include "./keys.h"\n#include "../appstate/flm.h"\n#include "../../tests/x.h"\n'),
        "device/sub/deep.cpp": '#include "../model.h"\n#include "../../serial/rscom.h"\n',
        # Links: a library belongs to the folder that adds it, whatever its name.
        "appplatform/ui.cmake": "add_library(zel_appui STATIC ui.cpp)\n",
        "appplatform/CMakeLists.txt": ("add_library(zel_appplatform STATIC runner.cpp)\n"
                                       "target_link_libraries(zel_appplatform PUBLIC zel_appui zel_security)\n"),
        "security/CMakeLists.txt": ("add_library(zel_security STATIC keys.cpp)\n"
                                    "target_link_libraries(zel_security PUBLIC zel_util\n  zel_appui)\n"),
        "util/CMakeLists.txt": "add_library(zel_util STATIC ok.cpp)\n",
        "serial/CMakeLists.txt": "add_library(zel_serial STATIC rscom.cpp)\n",
        "device/CMakeLists.txt": ("add_executable(model_tool model.cpp)\n"
                                  "target_link_libraries(model_tool PRIVATE zel_serial zel_util Threads::Threads)\n"),
    }
    expected = {"util/up.cpp:1", "crypto/qt.cpp:1", "mainwindow/rxview.cpp:1", "serial/rscom.cpp:1",
                "serial/rscom.cpp:2", "security/keys.cpp:2", "security/paths.cpp:1", "security/paths.cpp:2",
                "device/sub/deep.cpp:2", "security/CMakeLists.txt:2", "device/CMakeLists.txt:2"}
    with tempfile.TemporaryDirectory() as root:
        for rel, text in planted.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        found = {p.split(": ")[0] for p in check(root)}
    if found != expected:
        print(f"self-test: expected violations {sorted(expected)}, found {sorted(found)}")
        return 1
    print("self-test passed")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    if not problems:
        print("layers and the Qt rule hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
