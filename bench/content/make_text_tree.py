#!/usr/bin/env python3
"""Writes a tree of source-like text for the content search benchmark: nested folders (no hidden
folders, no ignore files), code and prose files of 4 to 60 KiB, and a rare term in RARE files.
Usage: make_text_tree.py OUT_DIR [MEGABYTES=400] [RARE=250]"""
import os
import random
import sys

out = sys.argv[1]
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 400
rare = int(sys.argv[3]) if len(sys.argv) > 3 else 250
random.seed(11)
words = ("int return if else for while struct const static void char size_t auto self def class import "
         "from value result error buffer length index count string vector map std namespace public "
         "private template typename include define unsigned long double float bool true false nullptr "
         "config options parser reader writer handler request response message status offset limit").split()
extensions = ["c", "h", "cpp", "py", "rs", "go", "js", "ts", "java", "md", "txt", "json", "yaml", "log"]


def line():
    indent = " " * (4 * random.randint(0, 3))
    return indent + " ".join(random.choice(words) for _ in range(random.randint(3, 12))) + ";\n"


# A pool of lines, sliced into files, keeps generation fast.
pool = "".join(line() for _ in range(20000))
target = megabytes * 1_000_000
written = 0
files = []
n = 0
while written < target:
    depth = random.randint(1, 4)
    folder = os.path.join(out, *("dir%d" % random.randint(0, 12) for _ in range(depth)))
    os.makedirs(folder, exist_ok=True)
    size = random.randint(4096, 60 * 1024)
    start = random.randint(0, len(pool) - size - 1)
    path = os.path.join(folder, "file%06d.%s" % (n, random.choice(extensions)))
    with open(path, "w") as f:
        f.write(pool[start:start + size])
    files.append(path)
    written += size
    n += 1
for path in random.sample(files, rare):
    with open(path, "a") as f:
        f.write("    // see ZanzibarQuokka notes\n")
print("%d files, %.0f MB, term in %d" % (n, written / 1e6, rare))
