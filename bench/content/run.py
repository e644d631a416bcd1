#!/usr/bin/env python3
"""Content search beside its peers, warm cache.

Plain text: a generated tree of source-like text (make_text_tree.py: 400 MB of random words in
26,903 files, a rare term in 100) searched by bench_content_search (as the program searches, each
reading holding its drive's pass; and with -n, without the passes), `rg -l -i -F` (default threads
and -j4) and `ugrep -r -l -i -F`, plain and under nice 19. The tools take turns, round after round
(RUNS rounds, 7 by default, each in another order), so that each meets the same load; each line
gives the median wall time, MB/s over the tree's bytes, the median time to the first hit (output
read through a terminal so that every tool writes each line at once), the hits and the median
processor time. The closing
lines give our ratios to `nice -n 19 rg -l -i -F -j4`, the peer at our priority and thread count.

Documents: the PDF benchmark set (scripts/fixtures/pdf.sh bench) and Office files
(bench/zip/make_large_docx.sh and the LibreOffice fixtures) searched by bench_content_search and,
per file, `pdftotext f - | grep -qiF term` or `unzip -p f 'word/*.xml' 'xl/*.xml'
'ppt/slides/*.xml' | grep -qiF term`, serially and with `xargs -P4`.

Usage: run.py BUILD_DIR [text|documents]   (BENCH_DIR keeps the generated sets,
/tmp/brisklet-content-bench by default; BENCH_MB sets the text tree's size, 400 by default, its
file count scaling with it; RUNS the rounds; BEFORE names a bench_content_search built from an
earlier tree, run in the same rounds as "brisklet before" and set beside ours and the peer; PEER_ONLY=1
leaves out every tool but ours, BEFORE's and the peer; PAIRED=N also starts ours and the peer at the
same moment N times, and BEFORE's and the peer likewise, and gives the median of each pair's
ratio: the two meet the same load then, which the turns of a busy machine do not promise)"""
import os
import pty
import random
import re
import select
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
ours = os.path.join(build, "bench", "content", "bench_content_search")
work = os.environ.get("BENCH_DIR", "/tmp/brisklet-content-bench")
megabytes = int(os.environ.get("BENCH_MB", "400"))
files = 26903 * megabytes // 400
rounds = int(os.environ.get("RUNS", "7"))
before = os.environ.get("BEFORE")
peer_only = os.environ.get("PEER_ONLY") == "1"
TERM = "zanzibarquokka"


def tree_bytes(path):
    total = 0
    for folder, _, names in os.walk(path):
        for n in names:
            total += os.lstat(os.path.join(folder, n)).st_size
    return total


def warm(path):
    for folder, _, names in os.walk(path):
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                while f.read(1 << 20):
                    pass


def timed_lines(argv):
    """Runs argv with its output on a terminal; answers (wall seconds, first line seconds, line
    count, processor seconds, the lines)."""
    master, slave = pty.openpty()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=slave, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    os.close(slave)
    first = None
    data = b""
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        if first is None and b"\n" in chunk:
            first = time.monotonic() - start
        data += chunk
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    wall = time.monotonic() - start
    os.close(master)
    # rg colours the paths it writes to a terminal.
    text = re.sub(r"\x1b\[[0-9;]*m", "", data.decode(errors="replace"))
    lines = frozenset(l for l in text.splitlines() if l.strip())
    return wall, first, len(lines), usage.ru_utime + usage.ru_stime, lines


def ratio_side_by_side(ours_argv, peer_argv):
    """Starts both at once, their output thrown away; answers our wall time over the peer's."""
    start = time.monotonic()
    procs = [subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for argv in (ours_argv, peer_argv)]
    took = {}
    while len(took) < 2:
        pid, _ = os.wait()
        for i, proc in enumerate(procs):
            if proc.pid == pid:
                took[i] = time.monotonic() - start
                proc.returncode = 0
    return took[0] / took[1]


def best_of_three(argv):
    runs = [timed_lines(argv) for _ in range(3)]
    return min(runs, key=lambda r: r[0])


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def wall(command, shell=False):
    best = None
    for _ in range(3):
        start = time.monotonic()
        subprocess.run(command, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.monotonic() - start
        best = took if best is None else min(best, took)
    return best


def plain_text():
    tree = os.path.join(work, "text-%d-%d" % (megabytes, files))
    if not os.path.isdir(tree):
        subprocess.run([sys.executable, os.path.join(here, "make_text_tree.py"), tree + ".part", str(megabytes), "100",
                        str(files)], check=True)
        os.rename(tree + ".part", tree)
    size = tree_bytes(tree)
    warm(tree)
    print("plain text: %.0f MB in %d files, %s" % (size / 1e6, files, tree))
    print("our threads run at nice 19 in the idle I/O class, with 4 readers on 8 or more processors, so the"
          " peers also run under nice 19 and with -j4 for the like-for-like comparison")
    tools = [("brisklet content search", [ours, "-l", tree, TERM]),
             ("brisklet, no drive passes", [ours, "-l", "-n", tree, TERM]),
             ("rg -l -i -F", ["rg", "-l", "-i", "-F", TERM, tree]),
             ("rg -l -i -F -j4", ["rg", "-l", "-i", "-F", "-j4", TERM, tree]),
             ("ugrep -r -l -i -F", ["ugrep", "-r", "-l", "-i", "-F", TERM, tree]),
             ("nice 19 rg -l -i -F", ["nice", "-n", "19", "rg", "-l", "-i", "-F", TERM, tree]),
             ("nice 19 rg -l -i -F -j4", ["nice", "-n", "19", "rg", "-l", "-i", "-F", "-j4", TERM, tree]),
             ("nice 19 ugrep -r -l -i -F", ["nice", "-n", "19", "ugrep", "-r", "-l", "-i", "-F", TERM, tree])]
    if before:
        tools.insert(1, ("brisklet before", [before, "-l", tree, TERM]))
    if peer_only:
        tools = [t for t in tools if t[0] in ("brisklet content search", "brisklet before", "nice 19 rg -l -i -F -j4")]
    present = []
    for name, argv in tools:
        tool = argv[3] if argv[0] == "nice" else argv[0]
        if shutil.which(tool) or os.path.exists(tool):
            present.append((name, argv))
        else:
            print("%-28s not installed" % name)
    runs = {name: [] for name, _ in present}
    load_before = os.getloadavg()[0]
    # Each round in another order, so that no tool always follows the same one into the load.
    shuffled = random.Random(11)
    for _ in range(rounds):
        for name, argv in shuffled.sample(present, len(present)):
            runs[name].append(timed_lines(argv))
    load_after = os.getloadavg()[0]
    print("%d rounds, load average %.1f before and %.1f after" % (rounds, load_before, load_after))
    print("%-28s %9s %9s %12s %6s %7s" % ("tool (medians)", "wall s", "MB/s", "first hit s", "hits", "cpu s"))
    medians = {}
    for name, _ in present:
        took = median([r[0] for r in runs[name]])
        first = median([r[1] if r[1] is not None else -1 for r in runs[name]])
        hits = sorted(set(r[2] for r in runs[name]))
        cpu = median([r[3] for r in runs[name]])
        medians[name] = (took, first)
        print("%-28s %9.3f %9.0f %12.3f %6s %7.2f" % (name, took, size / 1e6 / took, first,
                                                     "/".join(map(str, hits)), cpu))
    peer = "nice 19 rg -l -i -F -j4"
    if peer in medians and "brisklet content search" in medians:
        ours_wall, ours_first = medians["brisklet content search"]
        peer_wall, peer_first = medians[peer]
        same = all(r[4] == runs[peer][0][4] for r in runs["brisklet content search"] + runs[peer])
        print("ours / %s: wall %.2fx, first hit %.2fx; %s" % (
            peer, ours_wall / peer_wall, ours_first / peer_first,
            "the same hits in every run" if same else "THE HITS DIFFER"))
    if "brisklet before" in medians and peer in medians:
        before_wall, before_first = medians["brisklet before"]
        same = all(r[4] == runs[peer][0][4] for r in runs["brisklet before"])
        print("before / %s: wall %.2fx, first hit %.2fx; %s" % (
            peer, before_wall / medians[peer][0], before_first / medians[peer][1],
            "the same hits in every run" if same else "THE HITS DIFFER"))
        if "brisklet content search" in medians:
            print("ours / before: wall %.2fx" % (medians["brisklet content search"][0] / before_wall))
    paired = int(os.environ.get("PAIRED", "0"))
    if paired and peer in medians:
        peer_argv = dict(present)[peer]
        for name in ("brisklet content search", "brisklet before"):
            if name not in medians:
                continue
            ratios = [ratio_side_by_side(dict(present)[name], peer_argv) for _ in range(paired)]
            print("%s / %s started together, median of %d pairs: %.2fx (%s)" % (
                name, peer, paired, median(ratios), " ".join("%.2f" % r for r in ratios)))
    if "brisklet, no drive passes" in medians and "brisklet content search" in medians:
        print("ours with drive passes / without: wall %.2fx" % (
            medians["brisklet content search"][0] / medians["brisklet, no drive passes"][0]))


def documents():
    docs = os.path.join(work, "documents")
    if not os.path.isdir(docs):
        part = docs + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        subprocess.run(["bash", os.path.join(root, "scripts", "fixtures", "pdf.sh"), "bench", os.path.join(part, "pdf")],
                       check=True, stdout=subprocess.DEVNULL)
        office = os.path.join(part, "office")
        os.makedirs(office)
        for n in (20000, 50000, 100000):
            subprocess.run(["bash", os.path.join(root, "bench", "zip", "make_large_docx.sh"),
                            os.path.join(office, "large-%d.docx" % n), str(n)], check=True)
        fixtures = [os.path.join(root, "tests", "fixtures", d, f) for d, f in
                    (("content", "report.docx"), ("content", "footnote.docx"), ("content", "cells.xlsx"),
                     ("content", "slides.pptx"), ("zip", "report.docx"), ("zip", "budget.xlsx"),
                     ("zip", "slides.pptx"))]
        for i in range(10):
            for f in fixtures:
                base, ext = os.path.splitext(os.path.basename(f))
                shutil.copyfile(f, os.path.join(office, "%s-%s-%d%s" % (os.path.basename(os.path.dirname(f)), base, i, ext)))
        os.rename(part, docs)
    pdfs = sorted(os.path.join(docs, "pdf", f) for f in os.listdir(os.path.join(docs, "pdf")))
    office = sorted(os.path.join(docs, "office", f) for f in os.listdir(os.path.join(docs, "office")))
    warm(docs)
    print()
    print("documents: %d PDFs (%.0f MB), %d Office files (%.0f MB)" % (
        len(pdfs), sum(map(os.path.getsize, pdfs)) / 1e6, len(office), sum(map(os.path.getsize, office)) / 1e6))
    print("%-40s %9s" % ("tool", "wall s"))
    took = best_of_three([ours, "-l", docs, TERM])[0]
    print("%-40s %9.3f" % ("brisklet content search", took))
    peer = os.path.join(work, "peer.sh")
    with open(peer, "w") as f:
        f.write("case \"$1\" in\n"
                "  *.pdf) pdftotext \"$1\" - 2>/dev/null | grep -qiF %s ;;\n"
                "  *) unzip -p \"$1\" 'word/*.xml' 'xl/*.xml' 'ppt/slides/*.xml' 2>/dev/null | grep -qiF %s ;;\n"
                "esac\nexit 0\n" % (TERM, TERM))
    serial = "find %s -type f -print0 | xargs -0 -n1 sh %s" % (docs, peer)
    parallel = "find %s -type f -print0 | xargs -0 -P4 -n1 sh %s" % (docs, peer)
    print("%-40s %9.3f" % ("pdftotext/unzip | grep, serial", wall(serial, shell=True)))
    print("%-40s %9.3f" % ("pdftotext/unzip | grep, xargs -P4", wall(parallel, shell=True)))


if not os.path.exists(ours):
    sys.exit("build bench_content_search first (%s)" % ours)
os.makedirs(work, exist_ok=True)
print("processors: %d" % len(os.sched_getaffinity(0)))
parts = sys.argv[2:] or ["text", "documents"]
if "text" in parts:
    plain_text()
if "documents" in parts:
    documents()
