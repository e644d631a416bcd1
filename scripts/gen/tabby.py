#!/usr/bin/env python3
"""Draws the built-in pet form "tabby": a striped ginger cat seen from the side, facing right.

    tabby.py <out folder> [--png]

Writes <out>/form.json, <out>/frames/<slot>_<nnn>.webp for the eleven clips (225 x 155 pixels,
transparent, feet on the bottom rows, the whole cat inside the frame), <out>/tabby.webp (the
chooser's picture) and <out>/builtin_form.cpp, which embeds form.json and every frame, not
recompressed. With --png the frames are also kept as PNG beside the WebP files, for looking at them.

Every clip is drawn from one pose model: the pose is a set of numbers (hip, shoulder, head, the
four feet, tail, eyes), clips move those numbers, and joins between clips share their end poses.
Walking and running place the feet from a gait phase; while a foot is on the ground it moves
back exactly as far as the body moves forward (the clip's advance), so the feet do not slide.
"""

import hashlib
import json
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import cairo

W, H = 225, 155
GROUND = 154.0  # the y of the bottom row the paws stand on
# The floor line: the paws' undersides, inside the bottom row, so the frame's edge cuts nothing.
# Whatever rests on the ground (a paw, a lying body, a tail) rests on this line.
FLOOR = GROUND + 0.75
PAW_RX, PAW_RY = 7.0, 4.2
PAW_LINE = 1.5
PAW_RISE = GROUND - (FLOOR - PAW_RY - PAW_LINE / 2)  # from the foot point up to the paw's centre
# The tail keeps this far from the frame's sides.
SIDE_GAP = 2.0
TAIL_WIDTH, TAIL_LINE = 10, 13
BODY_LINE = 2
FPS = 24.0
WALK_SPEED = 64.8  # frame pixels per second
RUN_SPEED = 156.9

SLOTS = ["walk", "stop", "sit", "start", "idle", "lie", "sleep", "wake", "speedup", "run", "slowdown"]

FUR = (0.91, 0.58, 0.25)
FUR_DARK = (0.72, 0.40, 0.14)
STRIPE = (0.62, 0.33, 0.10)
CREAM = (0.99, 0.90, 0.76)
LINE = (0.33, 0.18, 0.07)
EYE = (0.42, 0.70, 0.22)
NOSE = (0.88, 0.47, 0.50)

# ---------------------------------------------------------------------------------------------
# Numbers of the form


def smooth(t):
    t = min(max(t, 0.0), 1.0)
    return t * t * (3 - 2 * t)


def lerp(a, b, t):
    return a + (b - a) * t


def scaled_to(values, total):
    s = sum(values)
    return [v * total / s for v in values]


def stop_advance():
    # 48 frames: 0.97 rising to a peak of 1.16, then falling away to 0.03; 23.39 in all.
    out = [lerp(0.97, 1.16, k / 4) for k in range(5)]
    out += [0.03 + 1.13 * (1 - k / 43) ** 1.777 for k in range(1, 44)]
    return fit_ends(out, 23.39, keep_first=0.97, keep_last=0.03, keep=(4,))


def start_advance():
    # 83 frames: a shift of weight (0.18, 0, 0, 0), a first step of 1.86, short careful steps,
    # then strides growing into the walk, between 2.4 and 3.22 at the end.
    head = [0.18, 0.0, 0.0, 0.0, 1.86]
    n = 83 - len(head)
    tail = []
    for k in range(n):
        t = k / (n - 1)
        base = lerp(1.25, 2.8, smooth(t) ** 1.4)
        tail.append(base + 0.26 * math.sin(2 * math.pi * k / 17.5) * smooth(t) ** 2)
    vals = head + tail
    return fit_ends(vals, 154.19, keep_first=0.18, keep=(1, 2, 3, 4))


def speedup_advance():
    vals = [2.96 + 4.88 * (k / 36) ** 0.9125 for k in range(37)]
    return fit_ends(vals, 203.93, keep_first=2.96, keep_last=7.84)


def slowdown_advance():
    vals = [3.08 + 4.53 * (1 - k / 44) ** 0.97 for k in range(45)]
    return fit_ends(vals, 242.06, keep_first=7.61, keep_last=3.08)


def fit_ends(vals, total, keep_first=None, keep_last=None, keep=()):
    """Scales the free values so the list sums to `total`, keeping the named ends and indices,
    rounds to hundredths and puts the rounding error on a free entry in the middle."""
    fixed = set(keep)
    if keep_first is not None:
        vals[0] = keep_first
        fixed.add(0)
    if keep_last is not None:
        vals[-1] = keep_last
        fixed.add(len(vals) - 1)
    free = [i for i in range(len(vals)) if i not in fixed]
    rest = total - sum(vals[i] for i in fixed)
    scale = rest / sum(vals[i] for i in free)
    out = [round(v * scale, 2) if i in free else round(v, 2) for i, v in enumerate(vals)]
    middle = free[len(free) // 2]
    out[middle] = round(out[middle] + round(total - sum(out), 2), 2)
    return out


STOP_ADV = stop_advance()
START_ADV = start_advance()
SPEEDUP_ADV = speedup_advance()
SLOWDOWN_ADV = slowdown_advance()

COUNTS = {"walk": 35, "stop": 48, "sit": 65, "start": 83, "idle": 50, "lie": 87, "sleep": 13, "wake": 120,
          "speedup": 37, "run": 16, "slowdown": 45}


def form_json():
    def adv(v):
        return [float(x) for x in v]

    form = {
        "fps": FPS,
        "width": W,
        "height": H,
        "facing": "right",
        "walk": {"frames": 35, "speed_px_per_second": WALK_SPEED, "start_from_stand": 23},
        "stop": {"frames": 48, "enter_after_walk_frame": 25, "advance_px": adv(STOP_ADV)},
        "sit": {"frames": 65, "fps": 12.0},
        "start": {"frames": 83, "advance_px": adv(START_ADV)},
        "idle": {"frames": 50, "fps": 12.0},
        "lie": {"frames": 87, "fps": 12.0},
        "sleep": {"frames": 13, "fps": 8.0},
        "wake": {"frames": 120, "fps": 12.0},
        "run": {
            "frames": 16,
            "speed_px_per_second": RUN_SPEED,
            "enter_after_walk_frame": 7,
            "speedup_advance_px": adv(SPEEDUP_ADV),
            "slowdown_advance_px": adv(SLOWDOWN_ADV),
            "exit_to_walk_frame": 14,
        },
        "source": {slot: "tabby.py:" + slot for slot in SLOTS},
    }
    return json.dumps(form, indent=1) + "\n"


# ---------------------------------------------------------------------------------------------
# The pose model


class Pose:
    FIELDS = ["hx", "hy", "sx", "sy", "headx", "heady", "head_tilt", "tail_a", "tail_b", "tail_len",
              "eyes", "ear", "bf_x", "bf_y", "bn_x", "bn_y", "ff_x", "ff_y", "fn_x", "fn_y", "belly",
              "mouth", "haunch"]

    def __init__(self, **kw):
        for f in self.FIELDS:
            setattr(self, f, kw.get(f, 0.0))

    def copy(self, **kw):
        p = Pose(**{f: getattr(self, f) for f in self.FIELDS})
        for k, v in kw.items():
            setattr(p, k, v)
        return p

    def mix(self, other, t):
        return Pose(**{f: lerp(getattr(self, f), getattr(other, f), t) for f in self.FIELDS})


# Hip and shoulder are the tops of the hind and front legs; feet are where the paws touch.
STAND = Pose(hx=72, hy=88, sx=146, sy=86, headx=170, heady=60, head_tilt=0.0, tail_a=0.9, tail_b=0.5,
             tail_len=56, eyes=1.0, ear=0.0, bf_x=80, bf_y=GROUND, bn_x=68, bn_y=GROUND, ff_x=150,
             ff_y=GROUND, fn_x=140, fn_y=GROUND, belly=17, mouth=0.0, haunch=0.0)
SIT = Pose(hx=86, hy=128, sx=134, sy=74, headx=150, heady=42, head_tilt=-0.1, tail_a=-1.3, tail_b=-1.1,
           tail_len=66, eyes=1.0, ear=0.0, bf_x=112, bf_y=GROUND, bn_x=104, bn_y=GROUND, ff_x=144,
           ff_y=GROUND, fn_x=136, fn_y=GROUND, belly=16, mouth=0.0, haunch=1.0)
LIE = Pose(hx=78, hy=130, sx=146, sy=128, headx=172, heady=106, head_tilt=0.0, tail_a=-0.35, tail_b=0.25,
           tail_len=64, eyes=1.0, ear=0.0, bf_x=104, bf_y=GROUND, bn_x=98, bn_y=GROUND, ff_x=190,
           ff_y=GROUND, fn_x=182, fn_y=GROUND, belly=19, mouth=0.0, haunch=1.0)
SLEEP = LIE.copy(headx=176, heady=126, head_tilt=0.35, eyes=0.0, tail_a=-1.2, tail_b=-1.3, belly=20)
BOW = Pose(hx=76, hy=80, sx=150, sy=118, headx=184, heady=104, head_tilt=-0.25, tail_a=1.3, tail_b=-0.3,
           tail_len=66, eyes=0.4, ear=0.4, bf_x=80, bf_y=GROUND, bn_x=70, bn_y=GROUND, ff_x=196, ff_y=GROUND,
           fn_x=188, fn_y=GROUND, belly=15, mouth=1.0, haunch=0.0)


def gait(phase, amp, run):
    """A pose while walking (run = 0) or running (run = 1), at cycle phase 0..1 and stride amp 0..1."""
    p = STAND.copy()
    # stride lengths follow the advance: walk 2.7 px a frame over 35 frames, run 6.54 over 16.
    stance = lerp(0.62, 0.38, run)
    stride = lerp(WALK_SPEED / FPS * 35 * stance, RUN_SPEED / FPS * 16 * stance, run) * amp
    # walk: lateral sequence (hind near, front near, hind far, front far); run: rotary gallop.
    offs_walk = {"bn": 0.0, "fn": 0.25, "bf": 0.5, "ff": 0.75}
    offs_run = {"bn": 0.0, "bf": 0.08, "fn": 0.5, "ff": 0.58}
    lift = lerp(9.0, 16.0, run) * amp
    for leg in ("bn", "bf", "fn", "ff"):
        o = lerp(offs_walk[leg], offs_run[leg], run)
        f = (phase + o) % 1.0
        base_x = getattr(STAND, leg + "_x")
        if f < stance:
            t = f / stance
            dx = stride * (0.5 - t)
            dy = 0.0
        else:
            t = (f - stance) / (1 - stance)
            dx = stride * (-0.5 + smooth(t))
            dy = -lift * math.sin(math.pi * t)
        setattr(p, leg + "_x", base_x + dx)
        setattr(p, leg + "_y", GROUND + dy)
    bob = math.sin(4 * math.pi * phase) * 1.5 * amp * (1 - run)
    flex = math.sin(2 * math.pi * phase) * amp * run
    p.hy = STAND.hy + bob - 6 * run * amp + 5 * flex
    p.sy = STAND.sy - bob * 0.5 - 4 * run * amp - 5 * flex
    p.hx = STAND.hx - 4 * flex - 4 * run * amp
    p.sx = STAND.sx + 4 * flex + 6 * run * amp
    p.headx = STAND.headx + 6 * run * amp + 2 * flex
    p.heady = STAND.heady + 8 * run * amp - bob * 0.6
    p.head_tilt = 0.15 * run * amp
    p.tail_a = lerp(STAND.tail_a, 0.2, run * amp) + 0.08 * math.sin(2 * math.pi * phase) * amp
    p.tail_b = lerp(STAND.tail_b, 0.2, run * amp)
    p.ear = 0.5 * run * amp
    return p


# ---------------------------------------------------------------------------------------------
# Drawing


def leg_joint(top, foot, upper, lower, knee_forward):
    """The knee of a two-part leg from `top` to `foot`; the knee points forward or back."""
    (x0, y0), (x1, y1) = top, foot
    dx, dy = x1 - x0, y1 - y0
    d = math.hypot(dx, dy)
    d = max(min(d, upper + lower - 0.01), abs(upper - lower) + 0.01)
    a = (upper * upper - lower * lower + d * d) / (2 * d)
    h = math.sqrt(max(upper * upper - a * a, 0.0))
    ux, uy = dx / max(math.hypot(dx, dy), 1e-6), dy / max(math.hypot(dx, dy), 1e-6)
    mx, my = x0 + ux * a, y0 + uy * a
    # perpendicular: (-uy, ux) points forward (+x) for a leg going down
    sgn = 1 if knee_forward else -1
    return mx - uy * h * sgn, my + ux * h * sgn


def stroke_limb(ctx, pts, width, colour, outline=True):
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.move_to(*pts[0])
    for q in pts[1:]:
        ctx.line_to(*q)
    if outline:
        ctx.set_source_rgb(*LINE)
        ctx.set_line_width(width + 3)
        ctx.stroke_preserve()
    ctx.set_source_rgb(*colour)
    ctx.set_line_width(width)
    ctx.stroke()


def draw_leg(ctx, top, foot, front, colour, folded):
    upper, lower = (34, 40) if front else (40, 38)
    width = 11 if front else 12  # the hind leg: thigh, hock, and a short paw
    # The leg's round end rests on the foot point instead of reaching its own radius below it,
    # where the frame would cut it flat.
    radius = (width + 3) / 2
    end = (foot[0], foot[1] - radius)
    knee = leg_joint(top, end, upper, lower, knee_forward=not front)
    # A leg folded under a sitting cat lies on the floor rather than through it.
    knee = (knee[0], min(knee[1], FLOOR - radius))
    stroke_limb(ctx, [top, knee, end], width, colour)
    # paw
    ctx.save()
    ctx.translate(foot[0] + 3, foot[1] - PAW_RISE)
    ctx.scale(1.0, PAW_RY / PAW_RX)
    ctx.arc(0, 0, PAW_RX, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgb(*LINE)
    ctx.set_line_width(PAW_LINE)
    ctx.fill_preserve() if False else None
    ctx.set_source_rgb(*CREAM if front else colour)
    ctx.fill_preserve()
    ctx.set_source_rgb(*LINE)
    ctx.stroke()


def tail_points(p):
    """The tail's centre line. A tail that would pass the frame's back edge is drawn shorter, just
    enough to end inside it: its x positions grow with its length alone, so one scale fits it."""
    bx = p.hx - 16
    pts = tail_line(p, p.tail_len)
    reach = bx - min(x for x, _ in pts)
    room = bx - (SIDE_GAP + TAIL_LINE / 2)
    if reach <= room:
        return pts
    return tail_line(p, p.tail_len * room / reach)


def tail_line(p, length):
    bx, by = p.hx - 16, p.hy - 8
    a, b, n = p.tail_a, p.tail_b, 16
    pts = [(bx, by)]
    x, y = bx, by
    seg = length / n
    ang = math.pi + a  # pointing back, raised by a
    for i in range(n):
        t = i / (n - 1)
        ang2 = ang + b * t * 1.6
        x += math.cos(ang2) * seg
        y += math.sin(ang2) * seg
        y = min(y, FLOOR - TAIL_LINE / 2)  # a hanging tail lies along the floor
        pts.append((x, y))
    return pts


def body_path(ctx, p):
    """The torso: a rounded outline around the hip and shoulder points."""
    hx, hy, sx, sy = p.hx, p.hy, p.sx, p.sy
    ang = math.atan2(sy - hy, sx - hx)
    length = math.hypot(sx - hx, sy - hy)
    ctx.save()
    ctx.translate(hx, hy)
    ctx.rotate(ang)
    r_back = 22 + 8 * p.haunch
    r_front = 20
    belly = p.belly
    ctx.move_to(-6, -r_back)
    ctx.curve_to(length * 0.3, -r_back - 3, length * 0.7, -r_front - 4, length + 4, -r_front)
    ctx.curve_to(length + 4 + r_front * 1.2, -r_front, length + 4 + r_front * 1.2, r_front * 0.8, length, r_front)
    ctx.curve_to(length * 0.65, r_front + belly * 0.3, length * 0.35, r_back + belly * 0.4, -2, r_back)
    ctx.curve_to(-6 - r_back * 1.25, r_back, -6 - r_back * 1.25, -r_back, -6, -r_back)
    ctx.close_path()
    ctx.restore()


def draw_stripes(ctx, p):
    ang = math.atan2(p.sy - p.hy, p.sx - p.hx)
    length = math.hypot(p.sx - p.hx, p.sy - p.hy)
    ctx.save()
    ctx.translate(p.hx, p.hy)
    ctx.rotate(ang)
    ctx.set_source_rgb(*STRIPE)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for i in range(5):
        x = -8 + i * (length + 8) / 5
        ctx.set_line_width(5.5)
        ctx.move_to(x - 3, -30)
        ctx.curve_to(x + 2, -20, x - 2, -10, x + 3, -2)
        ctx.stroke()
    ctx.restore()


def draw_head(ctx, p):
    ctx.save()
    ctx.translate(p.headx, p.heady)
    ctx.rotate(p.head_tilt)
    # ears (back ear first, then the near one)
    for ex, col in ((-10, FUR_DARK), (4, FUR)):
        ear_back = 6 * p.ear
        ctx.move_to(ex - 8, -12)
        ctx.line_to(ex - 2 - ear_back, -34 + ear_back * 0.8)
        ctx.line_to(ex + 9, -15)
        ctx.close_path()
        ctx.set_source_rgb(*col)
        ctx.fill_preserve()
        ctx.set_source_rgb(*LINE)
        ctx.set_line_width(2)
        ctx.stroke()
    ctx.move_to(ex - 3, -16)
    ctx.line_to(ex - 1 - 6 * p.ear, -28 + 6 * p.ear * 0.8)
    ctx.line_to(ex + 5, -17)
    ctx.close_path()
    ctx.set_source_rgb(*NOSE)
    ctx.fill()
    # skull and muzzle
    ctx.save()
    ctx.scale(1.12, 1.0)
    ctx.arc(0, 0, 19, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgb(*FUR)
    ctx.fill_preserve()
    ctx.set_source_rgb(*LINE)
    ctx.set_line_width(2)
    ctx.stroke()
    ctx.save()
    ctx.translate(17, 7)
    ctx.scale(1.0, 0.75)
    ctx.arc(0, 0, 10, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgb(*CREAM)
    ctx.fill()
    # forehead stripes
    ctx.set_source_rgb(*STRIPE)
    ctx.set_line_width(3)
    for dx in (-6, 0, 6):
        ctx.move_to(dx - 2, -18)
        ctx.line_to(dx, -10)
        ctx.stroke()
    # eye
    ex, ey = 10, -3
    if p.eyes > 0.15:
        ctx.save()
        ctx.translate(ex, ey)
        ctx.scale(1.0, max(p.eyes, 0.2))
        ctx.arc(0, 0, 5, 0, 2 * math.pi)
        ctx.restore()
        ctx.set_source_rgb(*EYE)
        ctx.fill_preserve()
        ctx.set_source_rgb(*LINE)
        ctx.set_line_width(1.5)
        ctx.stroke()
        ctx.save()
        ctx.translate(ex + 1.5, ey)
        ctx.scale(0.45, max(p.eyes, 0.2))
        ctx.arc(0, 0, 4, 0, 2 * math.pi)
        ctx.restore()
        ctx.set_source_rgb(0.05, 0.05, 0.05)
        ctx.fill()
    else:
        ctx.set_source_rgb(*LINE)
        ctx.set_line_width(2)
        ctx.arc(ex, ey - 2, 5, 0.3, math.pi - 0.3)
        ctx.stroke()
    # nose, mouth, whiskers
    ctx.move_to(26, 2)
    ctx.line_to(22, 2)
    ctx.line_to(25, 6)
    ctx.close_path()
    ctx.set_source_rgb(*NOSE)
    ctx.fill()
    ctx.set_source_rgb(*LINE)
    ctx.set_line_width(1.2)
    ctx.move_to(24, 6)
    ctx.curve_to(23, 10 + 3 * p.mouth, 19, 11 + 3 * p.mouth, 16, 9)
    ctx.stroke()
    ctx.set_line_width(0.9)
    for dy in (-1, 3):
        ctx.move_to(18, 5 + dy)
        ctx.line_to(36, 2 + dy * 1.6)
        ctx.stroke()
    ctx.restore()


def rest_on_floor(p):
    """The pose with hip and shoulder raised together just enough that the torso's outline stays
    on or above the floor: a crouching, sitting or lying cat rests on the floor line instead of
    sinking through the frame's lower edge."""
    ctx = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
    body_path(ctx, p)
    lowest = ctx.path_extents()[3] + BODY_LINE / 2
    if lowest <= FLOOR:
        return p
    lift = lowest - FLOOR
    return p.copy(hy=p.hy - lift, sy=p.sy - lift)


def draw(p):
    """The frame of pose `p`; a drawing that would reach past the frame's sides, top or floor is an
    error, so no frame is ever cut off."""
    pad = 64
    wide = cairo.ImageSurface(cairo.FORMAT_ARGB32, W + 2 * pad, H + 2 * pad)
    ctx = cairo.Context(wide)
    ctx.translate(pad, pad)
    draw_pose(ctx, rest_on_floor(p))
    wide.flush()
    # Nothing may lie in the first or last column, the top row or below the frame.
    data, stride = wide.get_data(), wide.get_stride()
    for y in range(H + 2 * pad):
        alpha = bytes(data[y * stride + 3:(y + 1) * stride:4])
        if pad + 1 <= y < pad + H:
            alpha = alpha[:pad + 1] + alpha[pad + W - 1:]
        if any(alpha):
            raise ValueError("the drawing reaches past the frame at row %d" % (y - pad))
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    out = cairo.Context(surf)
    out.set_source_surface(wide, -pad, -pad)
    out.paint()
    return surf


def draw_pose(ctx, p):
    far = FUR_DARK
    # tail behind the body
    pts = tail_points(p)
    for width, col in ((TAIL_LINE, LINE), (TAIL_WIDTH, FUR)):
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.move_to(*pts[0])
        for q in pts[1:]:
            ctx.line_to(*q)
        ctx.set_source_rgb(*col)
        ctx.set_line_width(width)
        ctx.stroke()
    # tail rings
    ctx.set_source_rgb(*STRIPE)
    for i in (5, 9, 13, 16):
        if i < len(pts):
            ctx.arc(pts[i][0], pts[i][1], 4.2, 0, 2 * math.pi)
            ctx.fill()
    # far legs
    draw_leg(ctx, (p.hx + 4, p.hy), (p.bf_x, p.bf_y), False, far, p.haunch > 0.5)
    draw_leg(ctx, (p.sx - 2, p.sy + 4), (p.ff_x, p.ff_y), True, far, False)
    # body
    body_path(ctx, p)
    ctx.set_source_rgb(*FUR)
    ctx.fill_preserve()
    ctx.save()
    ctx.clip_preserve()
    draw_stripes(ctx, p)
    ctx.restore()
    ctx.set_source_rgb(*LINE)
    ctx.set_line_width(BODY_LINE)
    ctx.stroke()
    # near legs
    draw_leg(ctx, (p.hx - 2, p.hy + 2), (p.bn_x, p.bn_y), False, FUR, p.haunch > 0.5)
    if p.haunch > 0.01:
        ctx.save()
        ctx.translate(p.hx + 2, p.hy + 4)
        ctx.scale(1.0, 0.8)
        ctx.arc(0, 0, 18 * p.haunch + 0.1, 0, 2 * math.pi)
        ctx.restore()
        ctx.set_source_rgb(*FUR)
        ctx.fill_preserve()
        ctx.set_source_rgb(*LINE)
        ctx.set_line_width(2)
        ctx.stroke()
        ctx.set_source_rgb(*STRIPE)
        ctx.set_line_width(4)
        ctx.arc(p.hx + 2, p.hy + 4, 11 * p.haunch + 0.1, 3.6, 5.0)
        ctx.stroke()
    draw_leg(ctx, (p.sx + 2, p.sy + 6), (p.fn_x, p.fn_y), True, FUR, False)
    # chest
    ctx.save()
    ctx.translate(p.sx + 12, p.sy + 2)
    ctx.scale(0.7, 1.0)
    ctx.arc(0, 0, 11, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgb(*CREAM)
    ctx.fill()
    draw_head(ctx, p)


# ---------------------------------------------------------------------------------------------
# The clips


def walk_clip():
    return [gait(k / 35, 1.0, 0.0) for k in range(35)]


def run_clip():
    return [gait(k / 16, 1.0, 1.0) for k in range(16)]


def phases(start, end_total, incs):
    """Phases from `start`, scaled so the last step lands on `end_total`."""
    scale = (end_total - start) / sum(incs)
    out, ph = [], start
    for inc in incs:
        out.append(ph)
        ph += inc * scale
    return out


def speedup_clip():
    # from walk frame 8 (the frame after enter_after_walk_frame 7) into run frame 0
    incs = [lerp(1 / 35, 1 / 16, smooth(k / 36)) for k in range(37)]
    ph = phases(8 / 35, 2.0, incs)
    return [gait(ph[k] % 1.0, 1.0, smooth(k / 36)) for k in range(37)]


def slowdown_clip():
    # from run frame 0 back to walk frame 15 (exit_to_walk_frame 14, plus one)
    incs = [lerp(1 / 16, 1 / 35, smooth(k / 44)) for k in range(45)]
    ph = phases(0.0, 2.0 + 15 / 35, incs)
    return [gait(ph[k] % 1.0, 1.0, 1 - smooth(k / 44)) for k in range(45)]


def start_clip():
    # standing, a shift of weight, then steps that grow into walk frame 0
    out = []
    for k in range(4):
        out.append(STAND.copy(hy=STAND.hy + 1.2 * math.sin(k / 3 * math.pi), heady=STAND.heady - k * 0.5))
    n = 79
    incs = [lerp(1 / 60, 1 / 35, smooth(k / (n - 1))) for k in range(n)]
    ph = phases(1 - 1.6, 1.0, incs)
    for k in range(n):
        out.append(gait(ph[k] % 1.0, smooth(k / (n - 1) * 1.4), 0.0))
    return out


def stop_clip():
    # after walk frame 25: the stride dies away into the standing pose
    n = 48
    incs = [lerp(1 / 35, 1 / 70, smooth(k / (n - 1))) for k in range(n)]
    ph = phases(26 / 35, 26 / 35 + 1.0, incs)
    out = [gait(ph[k] % 1.0, 1 - smooth(k / (n - 1) * 1.15), 0.0) for k in range(n)]
    out[-1] = STAND.copy()
    return out


def sit_clip():
    n = 65
    out = []
    for k in range(n):
        t = smooth(k / (n - 1))
        p = STAND.mix(SIT, t)
        out.append(p)
    out[-1] = SIT.copy()
    return out


def idle_clip():
    # seated: a look round, a blink and a swish of the tail, back to the seated pose
    n = 50
    out = []
    for k in range(n):
        t = k / (n - 1)
        env = math.sin(math.pi * t)
        p = SIT.copy()
        p.head_tilt = SIT.head_tilt - 0.25 * env * math.sin(2 * math.pi * t)
        p.heady = SIT.heady - 3 * env
        p.tail_b = SIT.tail_b + 0.5 * env * math.sin(4 * math.pi * t)
        blink = abs(t - 0.7) < 0.05
        p.eyes = 0.1 if blink else 1.0
        p.ear = 0.3 * env
        out.append(p)
    out[-1] = SIT.copy()
    return out


def lie_clip():
    n = 87
    out = []
    for k in range(n):
        t = k / (n - 1)
        if t < 0.7:
            p = SIT.mix(LIE, smooth(t / 0.7))
        else:
            p = LIE.mix(SLEEP, smooth((t - 0.7) / 0.3))
        if t > 0.45:
            p.eyes = max(0.0, 1 - (t - 0.45) / 0.35)
        out.append(p)
    out[-1] = SLEEP.copy()
    return out


def sleep_clip():
    n = 13
    out = []
    for k in range(n):
        b = math.sin(2 * math.pi * k / n)
        out.append(SLEEP.copy(belly=SLEEP.belly + 2.5 * b, sy=SLEEP.sy - 1.2 * b, hy=SLEEP.hy - 0.8 * b,
                              heady=SLEEP.heady - 0.6 * b))
    return out


def wake_clip():
    # sleeping -> head up, eyes open -> a long stretch -> standing -> seated
    keys = [(0, SLEEP), (18, LIE), (30, LIE.copy(mouth=1.0, eyes=0.3)), (40, LIE), (62, BOW),
            (74, BOW.copy(headx=186, heady=108)), (90, STAND), (119, SIT)]
    out = []
    for k in range(120):
        for (k0, p0), (k1, p1) in zip(keys, keys[1:]):
            if k0 <= k <= k1:
                t = smooth((k - k0) / (k1 - k0))
                if p1 is SIT and p0 is STAND:
                    out.append(STAND.mix(SIT, t))
                else:
                    out.append(p0.mix(p1, t))
                break
    out[-1] = SIT.copy()
    return out


CLIPS = {
    "walk": walk_clip, "stop": stop_clip, "sit": sit_clip, "start": start_clip, "idle": idle_clip,
    "lie": lie_clip, "sleep": sleep_clip, "wake": wake_clip, "speedup": speedup_clip, "run": run_clip,
    "slowdown": slowdown_clip,
}

# ---------------------------------------------------------------------------------------------
# Output


def encode(png, webp):
    subprocess.run(["cwebp", "-quiet", "-q", "82", "-alpha_q", "100", "-m", "4", png, "-o", webp],
                   check=True)


def write_cpp(out, blob_path, slots_ranges, form_text, digest):
    lines = [
        "// Generated by scripts/gen/tabby.py: the built-in form's form.json and its frames.",
        "// Frame bytes sha256 " + digest,
        "#include <array>",
        "#include <span>",
        "#include <string_view>",
        "",
        "#include \"modules/pet/builtin_form.h\"",
        "",
        "namespace {",
        "",
        "asm(\".section .rodata\\n\"",
        "    \".balign 16\\n\"",
        "    \"brisklet_tabby_frames:\\n\"",
        "    \".incbin \\\"" + blob_path.replace("\\", "\\\\").replace('"', '\\"') + "\\\"\\n\"",
        "    \".previous\\n\");",
        "extern \"C\" const char brisklet_tabby_frames[];",
        "",
        "constexpr unsigned char kFormJson[] = {",
    ]
    data = form_text.encode()
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
    lines.append("};")
    lines.append("")
    for slot, ranges in slots_ranges:
        lines.append("constexpr brisklet::modules::pet::FrameRef k_%s[] = {" % slot)
        for i in range(0, len(ranges), 6):
            lines.append("    " + " ".join("{%d, %d}," % r for r in ranges[i:i + 6]))
        lines.append("};")
    lines += [
        "",
        "}  // namespace",
        "",
        "namespace brisklet::modules::pet {",
        "",
        "const BuiltinFrames& builtin_frames() {",
        "    static const BuiltinFrames frames{",
        "        std::string_view(reinterpret_cast<const char*>(kFormJson), sizeof kFormJson),",
        "        brisklet_tabby_frames,",
        "        {" + ", ".join("std::span<const FrameRef>(k_%s)" % s for s, _ in slots_ranges) + "},",
        "    };",
        "    return frames;",
        "}",
        "",
        "}  // namespace brisklet::modules::pet",
        "",
    ]
    with open(os.path.join(out, "builtin_form.cpp.tmp"), "w") as f:
        f.write("\n".join(lines))
    os.replace(os.path.join(out, "builtin_form.cpp.tmp"), os.path.join(out, "builtin_form.cpp"))


def main():
    out = os.path.abspath(sys.argv[1])
    keep_png = "--png" in sys.argv[2:]
    frames_dir = os.path.join(out, "frames")
    os.makedirs(frames_dir, exist_ok=True)
    jobs = []
    for slot in SLOTS:
        poses = CLIPS[slot]()
        assert len(poses) == COUNTS[slot], (slot, len(poses))
        for k, p in enumerate(poses):
            name = "%s_%03d" % (slot, k)
            png = os.path.join(frames_dir, name + ".png")
            try:
                draw(p).write_to_png(png)
            except ValueError as e:
                sys.exit("tabby.py: %s: %s" % (name, e))
            jobs.append((png, os.path.join(frames_dir, name + ".webp")))
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        list(pool.map(lambda j: encode(*j), jobs))
    if not keep_png:
        for png, _ in jobs:
            os.remove(png)

    # the chooser's picture: the seated cat
    thumb_dir = os.path.join(out, "assets")
    os.makedirs(thumb_dir, exist_ok=True)
    thumb_png = os.path.join(out, "thumb.png")
    draw(SIT).write_to_png(thumb_png)
    encode(thumb_png, os.path.join(thumb_dir, "tabby.webp"))
    os.remove(thumb_png)

    blob = bytearray()
    slots_ranges = []
    for slot in SLOTS:
        ranges = []
        for k in range(COUNTS[slot]):
            with open(os.path.join(frames_dir, "%s_%03d.webp" % (slot, k)), "rb") as f:
                data = f.read()
            ranges.append((len(blob), len(data)))
            blob += data
        slots_ranges.append((slot, ranges))
    blob_path = os.path.join(out, "frames.bin")
    with open(blob_path, "wb") as f:
        f.write(blob)
    text = form_json()
    with open(os.path.join(out, "form.json"), "w") as f:
        f.write(text)
    write_cpp(out, blob_path, slots_ranges, text, hashlib.sha256(bytes(blob)).hexdigest())
    print("tabby: %d frames, %d bytes" % (sum(COUNTS.values()), len(blob)))


if __name__ == "__main__":
    main()
