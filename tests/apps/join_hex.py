#!/usr/bin/env python3
"""Joins the Intel HEX files of an App's images into one App file:
   join_hex.py OUT MAIN.hex [LOADER.hex]
Each image keeps its own records; every image starts with an extended linear
address record (so the main image is not read at the loader's addresses), the
start-address and end-of-file records of the inputs are dropped, and one
end-of-file record closes the file."""
import sys


def records(path):
    out = [":020000040000FA"]
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":") or len(line) < 11:
                continue
            kind = line[7:9]
            if kind in ("01", "03", "05"):
                continue
            out.append(line)
    return out


def main():
    out, *inputs = sys.argv[1:]
    lines = []
    for path in inputs:
        lines += records(path)
    lines.append(":00000001FF")
    with open(out, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
