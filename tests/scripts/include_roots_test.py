#!/usr/bin/python3
"""Each target of src/<folder> declares one include folder: the build tree's include/<folder>,
which holds nothing but the link <folder> to src/<folder>; zel_serial (the input words and
line-control bits), zel_appui (the input events) and zel_appplatform (the gates and fixed words)
declare the App kit's appkit/include beside it. So no target reaches a folder's headers without linking that
folder's library.

Usage: include_roots_test.py ROOTS_FILE SOURCE_DIR BINARY_DIR
(ROOTS_FILE: lines "folder target include-folder", written at configure time)
"""
import os
import sys


def main(roots_file, source, binary):
    problems = []
    folders = set()
    with open(roots_file) as f:
        rows = sorted({tuple(line.split(" ", 2)) for line in f.read().splitlines()})
    for folder, target, path in rows:
        allowed = {os.path.join(binary, "include", folder)}
        if target in ("zel_serial", "zel_appplatform", "zel_appui"):
            allowed.add(os.path.join(source, "appkit", "include"))
        if os.path.normpath(path) not in allowed:
            problems.append(f"{target} (src/{folder}) declares the include folder {path}")
        folders.add(folder)
    for folder in sorted(folders):
        root = os.path.join(binary, "include", folder)
        link = os.path.join(root, folder)
        if sorted(os.listdir(root)) != [folder] or not os.path.islink(link):
            problems.append(f"{root} holds {sorted(os.listdir(root))}, not only the link {folder}")
        elif os.path.realpath(link) != os.path.realpath(os.path.join(source, "src", folder)):
            problems.append(f"{link} points to {os.path.realpath(link)}, not src/{folder}")
    if not rows:
        problems.append(f"{roots_file} lists no include folder")
    for p in problems:
        print(p)
    if not problems:
        print(f"{len(folders)} folders, each exported alone")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
