#!/usr/bin/env python3
"""Deterministic generator of realistic IDF 3.0 benchmark boards.

Writes DIR/board.emn (board), DIR/board.emp (library) and DIR/stats.json
(the counts the benchmark needs, among them n = holes + outline vertices).

Sizes:  S ~ 1,000 holes / 200 components, M ~ 10,000 / 2,000,
        L ~ 100,000 / 20,000, XL ~ 400,000 / 80,000.  The hole totals are exact.

Layout: the board interior is a grid of 3 mm cells.  A component takes a
block of cells (1x1 for passives up to 12x4 for a box header), a via field
takes one cell (up to 3x3 vias on a 1 mm pitch, jittered), cut-outs and
interior mounting holes take blocks that nothing else may use.  Every hole
stays inside its cell with clearance, so holes never overlap each other, the
board edge or a cut-out; a final check verifies that independently.

Only the standard library is used, and the pseudo-random numbers come from
an own splitmix64 so that the output does not depend on the Python version.
"""

import argparse
import json
import math
import os
import sys

MASK64 = (1 << 64) - 1

CELL = 3.0          # grid cell, mm
CELL_MARGIN = 0.3   # clearance between a component's holes and its block edge
INSET = 10.0        # band along the board edge that the grid leaves free
CORNER_R = 3.0      # arc radius of the board's outer corners

SIZES = {
    #       holes    comps  seed  thickness variants  cut-outs  other outlines
    "S": dict(holes=1000, comps=200, seed=0x5EED0001, thick=1.6, var=1, cutouts=3, others=4),
    "M": dict(holes=10000, comps=2000, seed=0x5EED0002, thick=2.4, var=2, cutouts=6, others=20),
    "L": dict(holes=100000, comps=20000, seed=0x5EED0003, thick=3.2, var=4, cutouts=12, others=120),
    "XL": dict(holes=400000, comps=80000, seed=0x5EED0004, thick=3.2, var=4, cutouts=24, others=480),
}


class Rng:
    """splitmix64: small, fast and identical on every platform."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def random(self):
        return (self.next64() >> 11) * (1.0 / (1 << 53))

    def uniform(self, a, b):
        return a + (b - a) * self.random()

    def below(self, n):
        return self.next64() % n

    def choice(self, seq):
        return seq[self.below(len(seq))]

    def weighted(self, items, weights):
        total = sum(weights)
        r = self.random() * total
        acc = 0.0
        for item, w in zip(items, weights):
            acc += w
            if r < acc:
                return item
        return items[-1]

    def shuffle(self, lst):
        for i in range(len(lst) - 1, 0, -1):
            j = self.below(i + 1)
            lst[i], lst[j] = lst[j], lst[i]


# ---------------------------------------------------------------- numbers

def fmm(v):
    """Millimetres with 5 decimals, never a negative zero."""
    s = "%.5f" % v
    return "0.00000" if s == "-0.00000" else s


def fthou(v_mm):
    s = "%.3f" % (v_mm / 0.0254)
    return "0.000" if s == "-0.000" else s


def fang(a):
    if a == 0:
        return "0"
    if a == 360:
        return "360"
    return "%.3f" % a


# ---------------------------------------------------------------- loops
# A loop is a list of records (x, y, angle): the first has angle 0, each
# later one ends an edge from the previous point (angle 0 = line, +-360 =
# circle about the previous point, otherwise an arc, CCW when positive).

def rect(w, h, cx=0.0, cy=0.0):
    x0, x1, y0, y1 = cx - w / 2, cx + w / 2, cy - h / 2, cy + h / 2
    return [(x0, y0, 0), (x1, y0, 0), (x1, y1, 0), (x0, y1, 0), (x0, y0, 0)]


def rounded_rect(w, h, r, cx=0.0, cy=0.0):
    x0, x1, y0, y1 = cx - w / 2, cx + w / 2, cy - h / 2, cy + h / 2
    return [(x0 + r, y0, 0), (x1 - r, y0, 0), (x1, y0 + r, 90),
            (x1, y1 - r, 0), (x1 - r, y1, 90), (x0 + r, y1, 0),
            (x0, y1 - r, 90), (x0, y0 + r, 0), (x0 + r, y0, 90)]


def chamfer_rect(w, h, c, corners):
    """Rectangle with the named corners ("BL", "BR", "TR", "TL") cut by c."""
    x0, x1, y0, y1 = -w / 2, w / 2, -h / 2, h / 2
    pts = []
    for name, (x, y), (dxa, dya), (dxb, dyb) in (
            ("BL", (x0, y0), (0, c), (c, 0)),
            ("BR", (x1, y0), (-c, 0), (0, c)),
            ("TR", (x1, y1), (0, -c), (-c, 0)),
            ("TL", (x0, y1), (c, 0), (0, -c))):
        if name in corners:
            pts.append((x + dxa, y + dya))
            pts.append((x + dxb, y + dyb))
        else:
            pts.append((x, y))
    recs = [(x, y, 0) for x, y in pts]
    recs.append(recs[0])
    return recs


def obround(w, h, cx=0.0, cy=0.0):
    """Stadium along x: two half circles joined by straight sides."""
    r = h / 2
    x0, x1, y0, y1 = cx - w / 2 + r, cx + w / 2 - r, cy - r, cy + r
    return [(x0, y0, 0), (x1, y0, 0), (x1, y1, 180), (x0, y1, 0), (x0, y0, 180)]


def circle(r, cx=0.0, cy=0.0):
    return [(cx, cy, 0), (cx + r, cy, 360)]


def circle_flat(r, f):
    """Circle of radius r with a flat at x = f (an LED body): a line, an arc."""
    s = math.sqrt(r * r - f * f)
    a = 360.0 - 2.0 * math.degrees(math.atan2(s, f))
    return [(f, -s, 0), (f, s, 0), (f, -s, a)]


def notched_rect(w, h, nr):
    """DIP body: rectangle with a half-round notch in its left end."""
    x0, x1, y0, y1 = -w / 2, w / 2, -h / 2, h / 2
    return [(x0, y0, 0), (x1, y0, 0), (x1, y1, 0), (x0, y1, 0),
            (x0, nr, 0), (x0, -nr, -180), (x0, y0, 0)]


def keyed_box(w, h, r, kw, kd):
    """Box header: rounded rectangle with a polarising key slot in its top side."""
    x0, x1, y0, y1 = -w / 2, w / 2, -h / 2, h / 2
    return [(x0 + r, y0, 0), (x1 - r, y0, 0), (x1, y0 + r, 90),
            (x1, y1 - r, 0), (x1 - r, y1, 90),
            (kw / 2, y1, 0), (kw / 2, y1 - kd, 0), (-kw / 2, y1 - kd, 0), (-kw / 2, y1, 0),
            (x0 + r, y1, 0), (x0, y1 - r, 90), (x0, y0 + r, 0), (x0 + r, y0, 90)]


def fin_comb(w, h, fins, base):
    """Heat sink seen from above: a base bar with fins along +y."""
    x0, y0, y1 = -w / 2, -h / 2, h / 2
    pitch = w / (2 * fins - 1)
    recs = [(x0, y0, 0), (w / 2, y0, 0)]
    x = w / 2
    for i in range(fins):
        recs.append((x, y1, 0))
        x -= pitch
        recs.append((x, y1, 0))
        if i < fins - 1:
            recs.append((x, y0 + base, 0))
            x -= pitch
            recs.append((x, y0 + base, 0))
    recs.append((x0, y0, 0))
    return recs


def frame_loops(w, h, wall, r, cx, cy):
    """A shield frame: rounded outer loop (CCW) and its inner cut-out (CW)."""
    outer = rounded_rect(w, h, r, cx, cy)
    inner = reverse_loop(rect(w - 2 * wall, h - 2 * wall, cx, cy))
    return [outer, inner]


def reverse_loop(recs):
    """Same loop, run the other way (arcs change sign)."""
    pts = [(x, y) for x, y, _ in recs]
    angs = [a for _, _, a in recs]
    n = len(recs)
    out = [(pts[n - 1][0], pts[n - 1][1], 0)]
    for i in range(n - 1, 0, -1):
        out.append((pts[i - 1][0], pts[i - 1][1], -angs[i]))
    return out


def arc_centre(px, py, qx, qy, a):
    """Centre and radius of the arc from p to q sweeping a degrees."""
    d = math.atan2(qy - py, qx - px)
    c = math.hypot(qx - px, qy - py)
    r = abs((c / 2) / math.sin(math.radians(a) / 2))
    h = math.sqrt(max(0.0, r * r - (c / 2) ** 2))
    d += math.pi / 2 if a > 0 else -math.pi / 2
    if a < -180:
        d += math.pi
    elif a > 180:
        d -= math.pi
    return (px + qx) / 2 + h * math.cos(d), (py + qy) / 2 + h * math.sin(d), r


def loop_bbox(recs):
    """Bounding box of a loop; arcs are bounded by their full circle."""
    xs = [x for x, _, _ in recs]
    ys = [y for _, y, _ in recs]
    bx = [min(xs), max(xs), min(ys), max(ys)]
    for i in range(1, len(recs)):
        a = recs[i][2]
        if a == 0:
            continue
        px, py = recs[i - 1][0], recs[i - 1][1]
        qx, qy = recs[i][0], recs[i][1]
        if abs(a) == 360:
            r = math.hypot(qx - px, qy - py)
            cx, cy = px, py
        else:
            cx, cy, r = arc_centre(px, py, qx, qy, a)
        bx = [min(bx[0], cx - r), max(bx[1], cx + r), min(bx[2], cy - r), max(bx[3], cy + r)]
    return bx


# ---------------------------------------------------------------- library

class Outline:
    def __init__(self, geom, part, klass, unit, height, loop, props=()):
        self.geom, self.part, self.klass, self.unit = geom, part, klass, unit
        self.height, self.loop, self.props = height, loop, list(props)

    @property
    def key(self):
        return self.geom + "_" + self.part


class Kind:
    """One kind of component: its outline variants, holes and block size."""

    def __init__(self, name, prefix, weight, span, variants, pins=(), free_rot=False,
                 bottom=0.0, extra=None, mtg=(), vias=()):
        self.name, self.prefix, self.weight, self.span = name, prefix, weight, span
        self.variants = variants      # list of Outline
        self.pins = list(pins)        # (x, y, diameter) in the outline's frame
        self.mtg = list(mtg)          # NPTH mounting holes of the component
        self.vias = list(vias)        # thermal vias under the body
        self.free_rot = free_rot      # small enough for any angle in its block
        self.bottom = bottom          # share placed on the bottom side
        self.extra = extra            # (Outline, dx, dy, dz): a second placed outline
        bx = loop_bbox(variants[0].loop)
        for x, y, d in self.pins + self.mtg + self.vias:
            bx = [min(bx[0], x - d / 2), max(bx[1], x + d / 2),
                  min(bx[2], y - d / 2), max(bx[3], y + d / 2)]
        self.bbox = bx


def row(n, pitch, y=0.0, d=1.0):
    return [((i - (n - 1) / 2) * pitch, y, d) for i in range(n)]


def build_kinds(var):
    vals_r = ["10R", "47R", "100R", "470R", "1K", "2K2", "4K7", "10K", "22K", "47K",
              "100K", "1M"]
    vals_c = ["10P", "100P", "1N", "10N", "100N", "1U", "4U7", "10U"]

    def series(vals, count):
        out = []
        for i in range(count):
            v = vals[i % len(vals)]
            out.append(v if i < len(vals) else v + "-%d" % (i // len(vals)))
        return out

    res = [Outline("RES_0603", "RC0603-" + v, "ELECTRICAL", "MM", 0.45, rect(1.6, 0.8),
                   [("RESISTANCE", v), ("TOLERANCE", "1%")]) for v in series(vals_r, 6 * var)]
    cap = [Outline("CAP_0805", "CC0805-" + v, "ELECTRICAL", "MM",
                   0.8 if i % 2 else 1.25, rect(2.0, 1.25), [("CAPACITANCE", v)])
           for i, v in enumerate(series(vals_c, 5 * var))]
    sot = [Outline("SOT23", "SOT23-%d" % i, "ELECTRICAL", "MM", 1.1,
                   chamfer_rect(2.9, 1.3, 0.3, ("TL",))) for i in range(2 * var)]
    soic = [Outline("SOIC8", "SOIC8-%d" % i, "ELECTRICAL", "MM", 1.75,
                    chamfer_rect(4.9, 3.9, 0.5, ("TL",)), [("PINS", "8")]) for i in range(3 * var)]
    qfp = [Outline("QFP64", "LQFP64-%d" % i, "ELECTRICAL", "MM", 1.6,
                   chamfer_rect(10.0, 10.0, 0.8, ("BL", "BR", "TR", "TL"))) for i in range(var)]
    bga = [Outline("BGA256", "BGA256-%d" % i, "ELECTRICAL", "MM", 1.9,
                   rounded_rect(17.0, 17.0, 1.0)) for i in range(var)]
    fid = [Outline("FIDUCIAL", "FID1MM", "MECHANICAL", "MM", 0.05, circle(0.5))]
    led = [Outline("LED_3MM", "LED3-" + c, "ELECTRICAL", "MM", 5.3, circle_flat(1.6, 1.4))
           for c in ("RED", "GRN", "YEL", "BLU")[:1 + var]]
    xtal = [Outline("HC49", "XTAL-%dMHZ" % f, "ELECTRICAL", "MM", 3.5, obround(11.0, 4.65))
            for f in (8, 12, 16, 20, 25)[:1 + var]]
    elcap = [Outline("CP_RADIAL_6.3", "ECAP-%dU" % v, "ELECTRICAL", "MM", 11.0, circle(3.15))
             for v in (10, 47, 100, 220)[:var + 1]]
    dip = [Outline("DIP8", "DIP8-%d" % i, "ELECTRICAL", "THOU", 3.3 + 0.5 * i,
                   notched_rect(9.8, 6.4, 0.75)) for i in range(var)]
    to220 = [Outline("TO220", "TO220-%d" % i, "ELECTRICAL", "THOU", 4.57,
                     rect(10.16, 4.57)) for i in range(var)]
    hs_to220 = Outline("HS_TO220", "HS-TO220-25", "MECHANICAL", "MM", 25.0,
                       fin_comb(12.0, 8.0, 5, 2.0))
    hdr = [Outline("HDR_1X6", "HDR1X6-%d" % i, "ELECTRICAL", "THOU", 8.5,
                   rect(15.24, 2.54)) for i in range(var)]
    conn = [Outline("BOX_2X10", "BOX2X10-%d" % i, "ELECTRICAL", "THOU", 9.0,
                    keyed_box(33.0, 8.9, 0.5, 4.5, 1.0)) for i in range(var)]
    plug = Outline("PLUG_2X10", "IDC-PLUG-20", "MECHANICAL", "MM", 7.0,
                   rounded_rect(30.0, 6.0, 1.5))
    relay = [Outline("RELAY_SPDT", "RLY-%dV" % v, "ELECTRICAL", "MM", 15.5,
                     rounded_rect(19.0, 15.5, 1.0)) for v in (5, 12, 24)[:var]]
    tp = [Outline("TESTPOINT", "TP-1MM", "ELECTRICAL", "MM", 1.5, circle(0.9))]
    hs_bga = Outline("HS_BGA", "FAN-SINK-16", "MECHANICAL", "MM", 10.0, circle(8.0))

    to220_pins = [(x, -1.2, 1.0) for x in (-2.54, 0.0, 2.54)]
    dip_pins = [(x, y, 0.8) for y in (-3.81, 3.81) for x in (-3.81, -1.27, 1.27, 3.81)]
    conn_pins = [(x, y, 1.0) for y in (-1.27, 1.27) for x, _, _ in row(10, 2.54)]
    relay_pins = [(-8.1, -3.8, 1.2), (-8.1, 3.8, 1.2), (-2.0, 0.0, 1.2),
                  (6.1, -3.8, 1.2), (6.1, 3.8, 1.2)]

    kinds = [
        Kind("res", "R", 30, (1, 1), res, free_rot=True, bottom=0.45),
        Kind("cap", "C", 30, (1, 1), cap, free_rot=True, bottom=0.45),
        Kind("sot", "Q", 8, (2, 1), sot, bottom=0.3),
        Kind("soic", "U", 6, (2, 2), soic, bottom=0.25),
        Kind("qfp", "U", 1.5, (4, 4), qfp, bottom=0.1,
             vias=[(x, y, 0.3) for y in (-1.0, 0.0, 1.0) for x in (-1.0, 0.0, 1.0)]),
        Kind("bga", "U", 0.5, (6, 6), bga),
        Kind("bga_hs", "U", 0.5, (6, 6), bga, extra=(hs_bga, 0.0, 0.0, 1.9)),
        Kind("fid", "NOREFDES", 1, (1, 1), fid, free_rot=True, bottom=0.3),
        Kind("led", "D", 3, (2, 2), led, pins=[(-1.27, 0.0, 0.8), (1.27, 0.0, 0.8)],
             free_rot=True),
        Kind("xtal", "Y", 1, (4, 2), xtal, pins=[(-2.44, 0.0, 0.8), (2.44, 0.0, 0.8)]),
        Kind("elcap", "C", 2, (3, 3), elcap, pins=[(-1.25, 0.0, 0.8), (1.25, 0.0, 0.8)],
             free_rot=True, bottom=0.1),
        Kind("dip", "U", 1, (4, 4), dip, pins=dip_pins),
        Kind("to220", "Q", 1, (4, 2), to220, pins=to220_pins,
             extra=(hs_to220, 0.0, 6.3, 0.0)),
        Kind("hdr", "J", 1.5, (6, 2), hdr, pins=row(6, 2.54), bottom=0.2),
        Kind("conn", "J", 0.7, (12, 4), conn, pins=conn_pins,
             mtg=[(-15.0, 0.0, 2.5), (15.0, 0.0, 2.5)], extra=(plug, 0.0, 0.0, 9.0)),
        Kind("relay", "K", 0.3, (7, 6), relay, pins=relay_pins),
        Kind("tp", "TP", 3, (1, 1), tp, pins=[(0.0, 0.0, 1.0)], free_rot=True, bottom=0.3),
    ]
    spare = [Outline("SOD123", "DIODE-SPARE", "ELECTRICAL", "MM", 1.2, rect(2.7, 1.6))]
    return kinds, spare


# ---------------------------------------------------------------- placement

RIGHT = (0.0, 90.0, 180.0, 270.0)
ODD = (45.0, 135.0, 30.0, 315.0, 22.5, 12.0, 300.5, 200.0)


def transform(x, y, X, Y, rot, bottom):
    """Local outline point to board coordinates (mirror x on the bottom side)."""
    if bottom:
        x, rot = -x, -rot
    if rot == 0.0:
        c, s = 1.0, 0.0
    elif rot in (90.0, -270.0):
        c, s = 0.0, 1.0
    elif rot in (180.0, -180.0):
        c, s = -1.0, 0.0
    elif rot in (270.0, -90.0):
        c, s = 0.0, -1.0
    else:
        r = math.radians(rot)
        c, s = math.cos(r), math.sin(r)
    return X + x * c - y * s, Y + y * c + x * s


def placed_extent(bbox, rot, bottom):
    """Extent (xmin, xmax, ymin, ymax) of a local box placed at the origin."""
    pts = [transform(x, y, 0.0, 0.0, rot, bottom)
           for x in (bbox[0], bbox[1]) for y in (bbox[2], bbox[3])]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return min(xs), max(xs), min(ys), max(ys)


class Grid:
    def __init__(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.used = bytearray(cols * rows)

    def free(self, c, r, w, h):
        if c < 0 or r < 0 or c + w > self.cols or r + h > self.rows:
            return False
        for rr in range(r, r + h):
            base = rr * self.cols
            if any(self.used[base + c:base + c + w]):
                return False
        return True

    def take(self, c, r, w, h, tag=1):
        for rr in range(r, r + h):
            base = rr * self.cols
            self.used[base + c:base + c + w] = bytes([tag]) * w

    def origin(self, c, r):
        return INSET + c * CELL, INSET + r * CELL


class Board:
    pass


def plan(size, rng, kinds, grow):
    """Choose components, size the grid and place everything.  Returns None
    when the grid turned out too small (the caller grows it and retries)."""
    p = SIZES[size]
    b = Board()
    b.size, b.thick = size, p["thick"]

    # Components, then the hole budget.
    picks = [rng.weighted(kinds, [k.weight for k in kinds]) for _ in range(p["comps"])]
    pins = sum(len(k.pins) + len(k.mtg) + len(k.vias) for k in picks)
    span_cells = sum(k.span[0] * k.span[1] for k in picks)

    est_cells = (span_cells + (p["holes"] - pins) / 7.0) / 0.85
    rows = max(20, int(round(math.sqrt(est_cells / 1.6) * grow)))
    cols = max(32, int(round(math.sqrt(est_cells * 1.6) * grow)))
    g = Grid(cols, rows)
    b.W = 2 * INSET + cols * CELL
    b.H = 2 * INSET + rows * CELL
    b.grid = g

    # Cut-outs on blocks that nothing else may use, spread over the board.
    b.cutouts = []
    shapes = [("rrect", 10, 6), ("slot", 12, 4), ("circle", 6, 6)]
    anchors = [(c, r) for r in range(2, rows - 10, 9) for c in range(3, cols - 15, 15)]
    rng.shuffle(anchors)
    for i in range(p["cutouts"]):
        shape, w, h = shapes[i % 3]
        for c, r in anchors:
            if g.free(c - 1, r - 1, w + 2, h + 2):
                g.take(c, r, w, h, 2)
                x0, y0 = g.origin(c, r)
                cx, cy = x0 + w * CELL / 2, y0 + h * CELL / 2
                bw, bh = w * CELL - 2.0, h * CELL - 2.0   # 1 mm clear of the block edge
                if shape == "rrect":
                    loop = reverse_loop(rounded_rect(bw, bh, 2.0, cx, cy))
                elif shape == "slot":
                    loop = reverse_loop(obround(bw, bh, cx, cy))
                else:
                    loop = circle(bw / 2, cx, cy)
                b.cutouts.append(dict(loop=loop, box=(x0, x0 + w * CELL, y0, y0 + h * CELL)))
                break
    if len(b.cutouts) < p["cutouts"]:
        return None

    # Mounting holes: four corners, and on large boards a lattice inside.
    b.mtg = [(7.0, 7.0), (b.W - 7.0, 7.0), (b.W - 7.0, b.H - 7.0), (7.0, b.H - 7.0)]
    step = 34
    for r in range(step, rows - 4, step):
        for c in range(step, cols - 4, step):
            if g.free(c, r, 2, 2):
                g.take(c, r, 2, 2, 3)
                x0, y0 = g.origin(c, r)
                b.mtg.append((x0 + CELL, y0 + CELL))
    b.tool = [(5.0, b.H / 2), (b.W - 5.0, b.H / 2)]

    # Edge connector notch in the bottom edge (inside the free band).
    b.notch = (b.W / 2 - 15.0, b.W / 2 + 15.0, 6.0)

    # Place the components, largest blocks first.
    order = sorted(range(len(picks)), key=lambda i: -picks[i].span[0] * picks[i].span[1])
    b.comps = [None] * len(picks)
    for i in order:
        k = picks[i]
        bottom = rng.random() < k.bottom
        if k.free_rot and rng.random() < 0.15:
            rot = rng.choice(ODD)
        else:
            rot = rng.choice(RIGHT)
        ext = placed_extent(k.bbox, rot, bottom)
        ew, eh = ext[1] - ext[0], ext[3] - ext[2]
        w, h = k.span if rot in (0.0, 180.0) else (k.span[1], k.span[0])
        if k.free_rot and rot not in RIGHT:
            w, h = k.span
        if ew > w * CELL - 2 * CELL_MARGIN or eh > h * CELL - 2 * CELL_MARGIN:
            rot = 0.0
            ext = placed_extent(k.bbox, rot, bottom)
            ew, eh = ext[1] - ext[0], ext[3] - ext[2]
            w, h = k.span
        assert ew <= w * CELL - 2 * CELL_MARGIN and eh <= h * CELL - 2 * CELL_MARGIN, k.name
        spot = None
        for _ in range(64):
            c, r = rng.below(cols - w + 1), rng.below(rows - h + 1)
            if g.free(c, r, w, h):
                spot = (c, r)
                break
        if spot is None:
            start = rng.below(cols * rows)
            for j in range(cols * rows):
                q = (start + j) % (cols * rows)
                c, r = q % cols, q // cols
                if g.free(c, r, w, h):
                    spot = (c, r)
                    break
        if spot is None:
            return None
        c, r = spot
        g.take(c, r, w, h)
        x0, y0 = g.origin(c, r)
        # Centre the footprint in its block, then jitter within the slack.
        sx = (w * CELL - 2 * CELL_MARGIN - ew) / 2
        sy = (h * CELL - 2 * CELL_MARGIN - eh) / 2
        X = x0 + CELL_MARGIN + sx - ext[0] + rng.uniform(-0.8, 0.8) * sx
        Y = y0 + CELL_MARGIN + sy - ext[2] + rng.uniform(-0.8, 0.8) * sy
        b.comps[i] = dict(kind=k, X=round(X, 4), Y=round(Y, 4), rot=rot, bottom=bottom,
                          outline=rng.choice(k.variants))

    # Via fields fill the hole budget in free cells.
    fixed = len(b.mtg) + len(b.tool)
    vias = p["holes"] - pins - fixed
    if vias < 0:
        return None
    free_cells = [q for q in range(cols * rows) if not g.used[q]]
    rng.shuffle(free_cells)
    nfield = max(1, -(-vias // 7))
    if nfield > len(free_cells):
        return None
    b.fields = []
    base, extra = divmod(vias, nfield)
    for j in range(nfield):
        q = free_cells[j]
        c, r = q % cols, q // cols
        g.take(c, r, 1, 1, 4)
        b.fields.append(dict(origin=g.origin(c, r), count=base + (1 if j < extra else 0),
                             dia=rng.choice((0.3, 0.35, 0.4))))
    b.free_after = len(free_cells) - nfield
    return b


# ---------------------------------------------------------------- holes

def make_holes(b, rng):
    """All drilled holes: (diameter, x, y, plating, refdes, type, owner)."""
    holes = []
    for x, y in b.mtg:
        holes.append((3.2, x, y, "NPTH", "BOARD", "MTG", "MCAD"))
    for x, y in b.tool:
        holes.append((2.0, x, y, "NPTH", "NOREFDES", "TOOL", "MCAD"))
    slots = [(0.5 + 1.0 * i, 0.5 + 1.0 * j) for j in range(3) for i in range(3)]
    for f in b.fields:
        s = list(slots)
        rng.shuffle(s)
        x0, y0 = f["origin"]
        owner = "UNOWNED" if rng.random() < 0.05 else "ECAD"
        for sx, sy in sorted(s[:f["count"]], key=lambda t: (t[1], t[0])):
            holes.append((f["dia"], x0 + sx + rng.uniform(-0.1, 0.1),
                          y0 + sy + rng.uniform(-0.1, 0.1), "PTH", "BOARD", "VIA", owner))
    for c in b.comps:
        k = c["kind"]
        for x, y, d in k.pins:
            px, py = transform(x, y, c["X"], c["Y"], c["rot"], c["bottom"])
            holes.append((d, px, py, "PTH", c["refdes"], "PIN", "ECAD"))
        for x, y, d in k.vias:
            px, py = transform(x, y, c["X"], c["Y"], c["rot"], c["bottom"])
            holes.append((d, px, py, "PTH", c["refdes"], "VIA", "ECAD"))
        for x, y, d in k.mtg:
            px, py = transform(x, y, c["X"], c["Y"], c["rot"], c["bottom"])
            holes.append((d, px, py, "NPTH", c["refdes"], "MTG", "ECAD"))
    return holes


def check_holes(b, holes):
    """Independent check: no two holes touch, none reaches the board edge,
    the notch, the corner arcs or a cut-out."""
    clear = 0.1
    bins = {}
    cs = 4.0
    for i, (d, x, y, *_rest) in enumerate(holes):
        bins.setdefault((int(x // cs), int(y // cs)), []).append(i)
    for i, (d, x, y, *_rest) in enumerate(holes):
        r = d / 2
        if x - r < clear or y - r < clear or x + r > b.W - clear or y + r > b.H - clear:
            raise SystemExit("hole %d crosses the board edge" % i)
        # A hole that reaches into a corner square must lie inside the arc.
        for cx, cy, sx, sy in ((CORNER_R, CORNER_R, -1, -1), (b.W - CORNER_R, CORNER_R, 1, -1),
                               (b.W - CORNER_R, b.H - CORNER_R, 1, 1),
                               (CORNER_R, b.H - CORNER_R, -1, 1)):
            reach_x = (x - r < cx) if sx < 0 else (x + r > cx)
            reach_y = (y - r < cy) if sy < 0 else (y + r > cy)
            if reach_x and reach_y and math.hypot(x - cx, y - cy) + r > CORNER_R - clear:
                raise SystemExit("hole %d crosses a corner arc" % i)
        n0, n1, nd = b.notch
        if x + r > n0 - clear and x - r < n1 + clear and y - r < nd + clear:
            raise SystemExit("hole %d crosses the edge notch" % i)
        for co in b.cutouts:
            x0, x1, y0, y1 = co["box"]
            if x + r > x0 + 1.0 - clear and x - r < x1 - 1.0 + clear and \
               y + r > y0 + 1.0 - clear and y - r < y1 - 1.0 + clear:
                raise SystemExit("hole %d crosses a cut-out" % i)
        bx, by = int(x // cs), int(y // cs)
        for gx in (bx - 1, bx, bx + 1):
            for gy in (by - 1, by, by + 1):
                for j in bins.get((gx, gy), ()):
                    if j <= i:
                        continue
                    dj, xj, yj = holes[j][0], holes[j][1], holes[j][2]
                    if math.hypot(x - xj, y - yj) < r + dj / 2 + clear:
                        raise SystemExit("holes %d and %d overlap" % (i, j))


# ---------------------------------------------------------------- output

def loop_lines(label, recs, unit="MM"):
    f = fthou if unit == "THOU" else fmm
    return ["%d %s %s %s" % (label, f(x), f(y), fang(a)) for x, y, a in recs]


def board_outline(b):
    W, H, R = b.W, b.H, CORNER_R
    n0, n1, nd = b.notch
    return [(R, 0.0, 0), (n0, 0.0, 0), (n0, nd, 0), (n1, nd, 0), (n1, 0.0, 0),
            (W - R, 0.0, 0), (W, R, 90), (W, H - R, 0), (W - R, H, 90),
            (R, H, 0), (0.0, H - R, 90), (0.0, R, 0), (R, 0.0, 90)]


def write_library(path, outlines, size):
    out = [".HEADER",
           'LIBRARY_FILE 3.0 "idftools bench generator" 2024/01/01.12:00:00 1',
           ".END_HEADER",
           "# component library of the %s benchmark board" % size]
    count = 0
    for o in outlines:
        out.append("." + o.klass)
        h = fthou(o.height) if o.unit == "THOU" else fmm(o.height)
        out.append('"%s" "%s" %s %s' % (o.geom, o.part, o.unit, h))
        out += loop_lines(0, o.loop, o.unit)
        count += len(o.loop)
        if o.klass == "ELECTRICAL":
            for name, val in o.props:
                out.append('PROP "%s" "%s"' % (name, val))
        out.append(".END_" + o.klass)
        out.append("")
    with open(path, "w", newline="\n") as fh:
        fh.write("\n".join(out) + "\n")
    return count


def gen(size, outdir, seed=None):
    p = SIZES[size]
    kinds, spare = build_kinds(p["var"])
    grow = 1.0
    while True:
        rng = Rng(p["seed"] if seed is None else seed)
        b = plan(size, rng, kinds, grow)
        if b is not None:
            break
        grow *= 1.04

    # Designators in the order an ECAD tool numbers them: by position.
    counters = {}
    order = sorted(range(len(b.comps)), key=lambda i: (round(b.comps[i]["Y"], 1), b.comps[i]["X"]))
    for i in order:
        c = b.comps[i]
        pre = c["kind"].prefix
        if pre == "NOREFDES":
            c["refdes"] = "NOREFDES"
        else:
            counters[pre] = counters.get(pre, 0) + 1
            c["refdes"] = "%s%d" % (pre, counters[pre])
        roll = rng.random()
        c["status"] = "PLACED" if roll < 0.9 else ("ECAD" if roll < 0.97 else
                                                   ("MCAD" if roll < 0.99 else "UNPLACED"))
    comps = [b.comps[i] for i in order]
    b.comps = comps

    holes = make_holes(b, rng)
    check_holes(b, holes)
    assert len(holes) == p["holes"], (len(holes), p["holes"])

    used = {}
    for c in comps:
        used[c["outline"].key] = c["outline"]
        if c["kind"].extra:
            used[c["kind"].extra[0].key] = c["kind"].extra[0]
    lib = []
    seen = set()
    for k in kinds:
        for o in k.variants + ([k.extra[0]] if k.extra else []):
            if o.key not in seen:
                seen.add(o.key)
                lib.append(o)
    lib += spare
    os.makedirs(outdir, exist_ok=True)
    write_library(os.path.join(outdir, "board.emp"), lib, size)

    out = []
    vcount = {"board": 0, "other": 0, "keepout": 0, "placed": 0}

    def loops(kind, loops_, labels=None):
        for j, recs in enumerate(loops_):
            out.extend(loop_lines(j if labels is None else labels[j], recs))
            vcount[kind] += len(recs)

    out += [".HEADER",
            'BOARD_FILE 3.0 "idftools bench generator" 2024/01/01.12:00:00 1',
            '"bench board %s" MM' % size,
            ".END_HEADER",
            "# generated by bench/gen_board.py --size %s" % size,
            ".BOARD_OUTLINE ECAD",
            fmm(b.thick)]
    loops("board", [board_outline(b)] + [co["loop"] for co in b.cutouts])
    out.append(".END_BOARD_OUTLINE")

    rng2 = Rng((p["seed"] if seed is None else seed) ^ 0xA5A5)
    # Other outlines on both sides: shield frames (with a cut-out), labels,
    # stiffeners.  They sit over component blocks; they do not cut the board.
    nother = p["others"]
    for j in range(nother):
        c = comps[rng2.below(len(comps))]
        cx, cy = c["X"], c["Y"]
        cx = min(max(cx, 30.0), b.W - 30.0)
        cy = min(max(cy, 30.0), b.H - 30.0)
        what = j % 4
        if what == 0:
            ident, side, th, ls = "SHIELD_%d" % j, "TOP", 3.0, frame_loops(24.0, 18.0, 0.6, 1.5, cx, cy)
        elif what == 1:
            ident, side, th, ls = "LABEL_%d" % j, "BOTTOM", 0.1, [rect(20.0, 8.0, cx, cy)]
        elif what == 2:
            ident, side, th, ls = "STIFFENER_%d" % j, "BOTTOM", 2.0, [obround(40.0, 6.0, cx, cy)]
        else:
            ident, side, th, ls = "SPREADER_%d" % j, "TOP", 0.5, [rounded_rect(14.0, 14.0, 3.0, cx, cy)]
        out.append(".OTHER_OUTLINE MCAD")
        out.append('"%s" %s %s' % (ident, fmm(th), side))
        loops("other", ls)
        out.append(".END_OTHER_OUTLINE")

    # Routing and placement areas, keep-outs and regions (read, not drawn).
    out += [".ROUTE_OUTLINE ECAD", "ALL"]
    loops("keepout", [rect(b.W - 2.0, b.H - 2.0, b.W / 2, b.H / 2)])
    out.append(".END_ROUTE_OUTLINE")
    out += [".PLACE_OUTLINE MCAD", "TOP 25.00000"]
    loops("keepout", [rect(b.W - 4.0, b.H - 4.0, b.W / 2, b.H / 2)])
    out.append(".END_PLACE_OUTLINE")
    for x, y in b.mtg:
        out += [".PLACE_KEEPOUT MCAD", "BOTH 0.00000"]
        loops("keepout", [circle(4.5, x, y)])
        out.append(".END_PLACE_KEEPOUT")
    layers = ("ALL", "TOP", "BOTTOM", "INNER", "BOTH")
    for j, co in enumerate(b.cutouts):
        x0, x1, y0, y1 = co["box"]
        out += [".ROUTE_KEEPOUT ECAD", layers[j % len(layers)]]
        loops("keepout", [rounded_rect(x1 - x0, y1 - y0, 1.0, (x0 + x1) / 2, (y0 + y1) / 2)])
        out.append(".END_ROUTE_KEEPOUT")
    for j in range(max(2, len(comps) // 100)):
        c = comps[rng2.below(len(comps))]
        out += [".VIA_KEEPOUT ECAD"]
        loops("keepout", [rect(5.0, 3.0, c["X"], c["Y"])])
        out.append(".END_VIA_KEEPOUT")
    for j, grp in enumerate(("POWER", "ANALOG", "DIGITAL")):
        x0 = INSET + j * (b.W - 2 * INSET) / 3
        out += [".PLACE_REGION UNOWNED", 'TOP "%s"' % grp]
        loops("keepout", [rect((b.W - 2 * INSET) / 3 - 2.0, b.H - 2 * INSET - 2.0,
                               x0 + (b.W - 2 * INSET) / 6, b.H / 2)])
        out.append(".END_PLACE_REGION")

    # Drilled holes: board holes first, then the components' pins.
    out.append(".DRILLED_HOLES")
    for d, x, y, plating, ref, kind, owner in holes:
        out.append("%s %s %s %s %s %s %s" % (fmm(d), fmm(x), fmm(y), plating, ref, kind, owner))
    out.append(".END_DRILLED_HOLES")

    out += [".NOTES",
            '%s %s 2.50000 60.00000 "BENCH BOARD %s - DO NOT SCALE"' % (fmm(INSET), fmm(b.H - 5.0), size),
            '%s %s 1.50000 40.00000 "ALL DIMENSIONS IN MM"' % (fmm(b.W / 2), fmm(b.H - 5.0)),
            ".END_NOTES"]

    # Placements.  A second outline of one designator (heat sink, cable
    # plug) repeats the side and status and is placed in board coordinates.
    out.append(".PLACEMENT")
    placements = 0
    multi = 0
    bottom_n = 0
    for c in comps:
        o = c["outline"]
        side = "BOTTOM" if c["bottom"] else "TOP"
        bottom_n += c["bottom"]
        out.append('"%s" "%s" %s' % (o.geom, o.part, c["refdes"]))
        out.append("%s %s 0.00000 %s %s %s" % (fmm(c["X"]), fmm(c["Y"]), "%.3f" % c["rot"],
                                               side, c["status"]))
        vcount["placed"] += len(o.loop)
        placements += 1
        if c["kind"].extra:
            eo, dx, dy, dz = c["kind"].extra
            ex, ey = transform(dx, dy, c["X"], c["Y"], c["rot"], c["bottom"])
            out.append('"%s" "%s" %s' % (eo.geom, eo.part, c["refdes"]))
            out.append("%s %s %s %s %s %s" % (fmm(ex), fmm(ey), fmm(dz), "%.3f" % c["rot"],
                                              side, c["status"]))
            vcount["placed"] += len(eo.loop)
            placements += 1
            multi += 1
    out.append(".END_PLACEMENT")

    with open(os.path.join(outdir, "board.emn"), "w", newline="\n") as fh:
        fh.write("\n".join(out) + "\n")

    kinds_count = {}
    for h in holes:
        key = h[5].lower()
        kinds_count[key] = kinds_count.get(key, 0) + 1
    board_holes = sum(1 for h in holes if h[4] == "BOARD")
    outline_vertices = sum(vcount.values())
    stats = {
        "size": size,
        "seed": p["seed"] if seed is None else seed,
        "board_mm": [round(b.W, 3), round(b.H, 3)],
        "thickness_mm": b.thick,
        "holes": len(holes),
        "holes_by_type": kinds_count,
        "holes_of_board": board_holes,
        "holes_of_components": len(holes) - board_holes,
        "components": len(comps),
        "bottom_components": bottom_n,
        "placements": placements,
        "multi_placement_designators": multi,
        "library_outlines": len(lib),
        "placed_outline_keys": len(used),
        "cutouts": len(b.cutouts),
        "other_outlines": nother,
        "outline_vertices_by_section": vcount,
        "outline_vertices": outline_vertices,
        "n": len(holes) + outline_vertices,
        "n_definition": "holes + loop point records of the board file + "
                        "loop point records of the placed outline, per placement",
    }
    with open(os.path.join(outdir, "stats.json"), "w") as fh:
        json.dump(stats, fh, indent=1, sort_keys=True)
        fh.write("\n")
    return stats


def main():
    ap = argparse.ArgumentParser(description="Generate a deterministic IDF 3.0 benchmark board.")
    ap.add_argument("--size", required=True, choices=sorted(SIZES))
    ap.add_argument("--out", required=True, help="output directory")
    ap.add_argument("--seed", type=lambda s: int(s, 0), default=None,
                    help="override the size's fixed seed")
    a = ap.parse_args()
    st = gen(a.size, a.out, a.seed)
    print("%s: %d holes, %d components, %d placements, n = %d -> %s"
          % (a.size, st["holes"], st["components"], st["placements"], st["n"], a.out))


if __name__ == "__main__":
    sys.exit(main())
