#!/usr/bin/env python3
"""A board whose outline is one loop of N points (a wavy circle), no holes and
no components: the STEP writer's time per loop point, alone.

Usage: gen_loop.py N DIR  -> DIR/loop.emn (and an empty DIR/loop.emp)
"""
import math
import os
import sys


def main():
    n = int(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    lines = [".HEADER", 'BOARD_FILE 3.0 "gen_loop" 2027/01/01.00:00:00 1',
             '"loop %d" MM' % n, ".END_HEADER", ".BOARD_OUTLINE ECAD", "1.6"]
    points = []
    for k in range(n):
        a = 2.0 * math.pi * k / n
        r = 100.0 + 2.0 * math.sin(37.0 * a)
        points.append((r * math.cos(a), r * math.sin(a)))
    points.append(points[0])
    for x, y in points:
        lines.append("0 %.6f %.6f 0" % (x, y))
    lines.append(".END_BOARD_OUTLINE")
    with open(os.path.join(out, "loop.emn"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "loop.emp"), "w") as f:
        f.write('.HEADER\nLIBRARY_FILE 3.0 "gen_loop" 2027/01/01.00:00:00 1\n.END_HEADER\n')


if __name__ == "__main__":
    main()
