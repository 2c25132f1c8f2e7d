#!/usr/bin/python3
"""Checks the layers of the source tree (src/).

Each folder of src/ is one library. Layers, lowest first:

    util < crypto < platform < device < thumbsim1, serial < appstate
         < rsa < security < appplatform < mainwindow, forms < app

A file includes only headers of its own folder and of the layers below it
("folder/header.h", or a header of its own folder without a folder name).
Folders that share a layer include nothing of each other, so no arrow
between two folders ever points back: the folders form one order.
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

LAYERS = [
    ["util"],
    ["crypto"],
    ["platform"],
    ["device"],
    ["thumbsim1", "serial"],
    ["appstate"],
    ["rsa"],
    ["security"],
    ["appplatform"],
    ["mainwindow", "forms"],
    ["app"],
]
RANK = {name: rank for rank, names in enumerate(LAYERS) for name in names}
QT_FOLDERS = {"app", "forms"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]|^Qt")


def is_qt_part(folder, name):
    base = os.path.splitext(name)[0]
    return folder in QT_FOLDERS or base.endswith("_qt") or re.match(r"^T[A-Za-z]", base) is not None


def check(src):
    problems = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in RANK:
            problems.append(f"{folder}/: folder has no layer; add it to LAYERS in {__file__}")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(SOURCE_EXT):
                continue
            rel = f"{folder}/{name}"
            qt_free = not is_qt_part(folder, name)
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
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
                    other, _, other_name = header.rpartition("/")
                    if not other:
                        other, other_name = folder, header
                    if other not in RANK:
                        continue  # a header of the tests or a system folder
                    if RANK[other] > RANK[folder]:
                        problems.append(f'{where}: {folder} (layer {RANK[folder]}) includes "{header}" '
                                        f"of the higher layer {other} (layer {RANK[other]})")
                    elif RANK[other] == RANK[folder] and other != folder:
                        problems.append(f'{where}: {folder} includes "{header}" of {other}, '
                                        f"which shares its layer {RANK[folder]}")
                    if qt_free and is_qt_part(other, other_name):
                        problems.append(f'{where}: Qt-free file includes "{header}" of the Qt part')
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
    }
    expected = {"util/up.cpp:1", "crypto/qt.cpp:1", "mainwindow/rxview.cpp:1", "serial/rscom.cpp:1",
                "serial/rscom.cpp:2", "security/keys.cpp:2"}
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
