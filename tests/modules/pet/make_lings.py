#!/usr/bin/env python3
"""Makes the ling packages the package tests read: small PNGs drawn here, turned into WebP by
cwebp, zipped by the zip tool (stored and deflated); hostile names written with zipfile.

Usage: make_lings.py OUT_DIR [--few]   (--few: only good.ling, missing_frame.ling and frame_opaque.ling)
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def png(path, width, height, alpha=True, colour=(40, 90, 220)):
    """A filled ellipse on a transparent ground (RGBA), or an opaque RGB picture."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            dx = (x + 0.5 - width / 2) / (width / 2)
            dy = (y + 0.5 - height / 2) / (height / 2)
            inside = dx * dx + dy * dy <= 1
            if alpha:
                row += bytes(colour + ((255,) if inside else (0,))) if inside else bytes(4)
            else:
                row += bytes(colour) if inside else bytes((255, 255, 255))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


_webp_cache = {}


def webp(work, width, height, alpha=True):
    key = (width, height, alpha)
    if key not in _webp_cache:
        source = os.path.join(work, "pic_%d_%d_%d.png" % key)
        target = source[:-4] + ".webp"
        png(source, width, height, alpha)
        args = ["cwebp", "-quiet", "-lossless", source, "-o", target]
        if not alpha:
            args[1:1] = ["-noalpha"]
        subprocess.run(args, check=True)
        with open(target, "rb") as f:
            _webp_cache[key] = f.read()
    return _webp_cache[key]


def form(walk=3, run=False):
    manifest = {"fps": 12, "walk": {"frames": walk, "speed_px_per_second": 60, "start_from_stand": 0}}
    if run:
        manifest["run"] = {
            "frames": 2,
            "speed_px_per_second": 120,
            "enter_after_walk_frame": 0,
            "speedup_advance_px": [4],
            "slowdown_advance_px": [4],
            "exit_to_walk_frame": 0,
        }
    return manifest


def info(ling_id="fox", names=None, fmt=1, drop=()):
    record = {"format": fmt, "id": ling_id, "name": names if names is not None else {"en": "Fox", "ja": "キツネ"}}
    for key in drop:
        record.pop(key, None)
    return record


def zip_tool(out, folder, stored):
    """Zips every file of `folder` with the zip tool, names flat, in sorted order."""
    names = sorted(os.listdir(folder))
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["zip", "-q", "-X", "-0" if stored else "-9", out] + names, cwd=folder, check=True)


def package(out_dir, work, name, *, ling=None, manifest=None, frames=None, thumb=(32, 32, True), extra=(), stored=False):
    """Lays the package's files out in a folder, then zips them."""
    folder = tempfile.mkdtemp(dir=work)
    manifest = manifest if manifest is not None else form()
    if ling is not False:
        with open(os.path.join(folder, "ling.json"), "w", encoding="utf-8") as f:
            f.write(ling if isinstance(ling, str) else json.dumps(ling if ling is not None else info(), ensure_ascii=False))
    with open(os.path.join(folder, "form.json"), "w") as f:
        f.write(json.dumps(manifest))
    if frames is None:
        frames = {"walk": [(40, 30, True)] * manifest["walk"]["frames"]}
    for slot, pictures in frames.items():
        for index, size in enumerate(pictures):
            if size is None:
                continue
            with open(os.path.join(folder, "%s_%03d.webp" % (slot, index)), "wb") as f:
                f.write(webp(work, *size))
    if thumb is not None:
        with open(os.path.join(folder, "thumb.webp"), "wb") as f:
            f.write(webp(work, *thumb))
    for extra_name, data in extra:
        with open(os.path.join(folder, extra_name), "wb") as f:
            f.write(data)
    zip_tool(os.path.join(out_dir, name + ".ling"), folder, stored)
    shutil.rmtree(folder)


def hostile(out_dir, name, entry):
    """A good package plus one entry whose name no folder should ever see."""
    with zipfile.ZipFile(os.path.join(out_dir, "good.ling")) as good:
        members = [(i.filename, good.read(i.filename)) for i in good.infolist()]
    with zipfile.ZipFile(os.path.join(out_dir, name + ".ling"), "w", zipfile.ZIP_DEFLATED) as out:
        for member, data in members:
            out.writestr(member, data)
        out.writestr(zipfile.ZipInfo(entry), members[0][1])


def many_entries(out_dir, name, count):
    with zipfile.ZipFile(os.path.join(out_dir, name + ".ling"), "w", zipfile.ZIP_STORED) as out:
        out.writestr("ling.json", json.dumps(info()))
        out.writestr("form.json", json.dumps(form()))
        for i in range(count - 2):
            out.writestr("x%05d" % i, b"")


def bomb(out_dir, work, name, frames):
    """Frames padded with an unknown chunk of zeros: tiny deflated, 900 KiB each unpacked."""
    picture = webp(work, 40, 30)
    pad = b"ZERO" + struct.pack("<I", 900 * 1024) + bytes(900 * 1024)
    body = picture[12:] + pad
    padded_picture = b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body
    with zipfile.ZipFile(os.path.join(out_dir, name + ".ling"), "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr("ling.json", json.dumps(info()))
        out.writestr("form.json", json.dumps(form(walk=frames)))
        for i in range(frames):
            out.writestr("walk_%03d.webp" % i, padded_picture)
        out.writestr("thumb.webp", picture)


def padded(out_dir, name, total):
    """A good package with a stored filler entry, grown to exactly `total` bytes."""
    with zipfile.ZipFile(os.path.join(out_dir, "good.ling")) as good:
        members = [(i.filename, good.read(i.filename)) for i in good.infolist()]
    path = os.path.join(out_dir, name + ".ling")

    def write(fill):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as out:
            for member, data in members:
                out.writestr(member, data)
            out.writestr("filler", bytes(fill))

    write(0)
    write(total - os.path.getsize(path))
    assert os.path.getsize(path) == total


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        package(out_dir, work, "good")
        package(out_dir, work, "missing_frame", manifest=form(walk=35), frames={"walk": [(40, 30, True)] * 34})
        package(out_dir, work, "frame_opaque", frames={"walk": [(40, 30, True), (40, 30, False), (40, 30, True)]})
        if "--few" in sys.argv:
            return
        package(out_dir, work, "good_stored", stored=True)
        package(out_dir, work, "format0", ling=info(fmt=0))
        package(out_dir, work, "format2", ling=info(fmt=2))
        package(out_dir, work, "no_format", ling=info(drop=("format",)))
        package(out_dir, work, "repeated_key", ling='{"format": 1, "id": "fox", "id": "owl", "name": {"en": "Fox"}}')
        for label, ling_id in [("tabby", "tabby"), ("upper", "Tabby"), ("empty", ""), ("long", "a" * 33), ("fox_2", "fox_2")]:
            package(out_dir, work, "id_" + label, ling=info(ling_id=ling_id))
        package(out_dir, work, "name_empty_value", ling=info(names={"en": ""}))
        package(out_dir, work, "name_long_key", ling=info(names={"english_uk1": "Fox", "e": "Fox"}))
        package(out_dir, work, "name_long_value", ling=info(names={"en": "F" * 33}))
        package(out_dir, work, "name_en_x", ling=info(names={"en": "Fox", "x": "Y"}))
        package(out_dir, work, "no_run_clip", extra=[("run_000.webp", webp(work, 40, 30))])
        package(out_dir, work, "walk_1000", extra=[("walk_1000.webp", webp(work, 40, 30))])
        package(out_dir, work, "walk_7", extra=[("walk_7.webp", webp(work, 40, 30))])
        package(out_dir, work, "frame_wide", frames={"walk": [(1025, 8, True), (1025, 8, True), (1025, 8, True)]})
        package(out_dir, work, "frame_narrow", frames={"walk": [(40, 30, True), (39, 30, True), (40, 30, True)]})
        package(out_dir, work, "thumb_opaque", thumb=(32, 32, False))
        package(out_dir, work, "thumb_1024", thumb=(1024, 1024, True))
        package(out_dir, work, "no_thumb", thumb=None)
        package(out_dir, work, "no_ling_json", ling=False)
        package(out_dir, work, "with_run", manifest=form(run=True),
                frames={"walk": [(40, 30, True)] * 3, "speedup": [(40, 30, True)], "run": [(40, 30, True)] * 2,
                        "slowdown": [(40, 30, True)]})
        package(out_dir, work, "other_fox", ling=info(names={"en": "Other Fox"}), manifest=form(walk=2))
        for label, entry in [("dotdot", "../walk_000.webp"), ("absolute", "/walk_000.webp"),
                             ("backslash", "..\\walk_000.webp"), ("folder", "walk/walk_000.webp")]:
            hostile(out_dir, "hostile_" + label, entry)
        # 1024 x 1024 frames: 256 of them decode to exactly 1 GiB, one more is over it.
        for label, count in [("at_decoded_budget", 256), ("over_decoded_budget", 257)]:
            package(out_dir, work, label, manifest=form(walk=count), frames={"walk": [(1024, 1024, True)] * count})
        bomb(out_dir, work, "bomb", 200)
        many_entries(out_dir, "entries_4000", 4000)
        many_entries(out_dir, "entries_4001", 4001)
        padded(out_dir, "exactly_64mib", 64 << 20)
        padded(out_dir, "over_64mib", (64 << 20) + 1)
        with open(os.path.join(out_dir, "not_a_zip.ling"), "wb") as f:
            f.write(b"just some text\n")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
