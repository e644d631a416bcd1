#!/usr/bin/env python3
"""Writes a tree of source-like text for the content search benchmark: nested folders (no hidden
folders, no ignore files), FILES code and prose files of random words whose sizes add up to about
MEGABYTES, and a rare term in RARE of them, written with the rest (so those files are neither newer
nor older than the others).
Usage: make_text_tree.py OUT_DIR [MEGABYTES=400] [RARE=100] [FILES=26903]"""
import os
import random
import sys

out = sys.argv[1]
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 400
rare = int(sys.argv[3]) if len(sys.argv) > 3 else 100
count = int(sys.argv[4]) if len(sys.argv) > 4 else 26903
random.seed(11)
words = ("int return if else for while struct const static void char size_t auto self def class import "
         "from value result error buffer length index count string vector map std namespace public "
         "private template typename include define unsigned long double float bool true false nullptr "
         "config options parser reader writer handler request response message status offset limit").split()
extensions = ["c", "h", "cpp", "py", "rs", "go", "js", "ts", "java", "md", "txt", "json", "yaml", "log"]
RARE_LINE = "    // see ZanzibarQuokka notes\n"


def line():
    indent = " " * (4 * random.randint(0, 3))
    return indent + " ".join(random.choice(words) for _ in range(random.randint(3, 12))) + ";\n"


# A pool of lines, sliced into files, keeps generation fast.
pool = "".join(line() for _ in range(40000))
mean = megabytes * 1_000_000 // count
planted = set(random.sample(range(count), rare))
written = 0
for n in range(count):
    depth = random.randint(1, 4)
    folder = os.path.join(out, *("dir%d" % random.randint(0, 12) for _ in range(depth)))
    os.makedirs(folder, exist_ok=True)
    size = random.randint(mean // 4, mean * 7 // 4)
    start = random.randint(0, len(pool) - size - 1)
    text = pool[start:start + size]
    if n in planted:
        at = random.randint(0, len(text))
        text = text[:at] + "\n" + RARE_LINE + text[at:]
    with open(os.path.join(folder, "file%06d.%s" % (n, random.choice(extensions))), "w") as f:
        f.write(text)
    written += len(text)
print("%d files, %.0f MB, term in %d" % (count, written / 1e6, rare))
