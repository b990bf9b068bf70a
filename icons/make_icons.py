#!/usr/bin/env python3
"""Draws the application icons: a navy field with a white open triangle, the same design as
the default window icon compiled into the program. Needs ImageMagick's `convert`.

Run from this folder: python3 make_icons.py
"""
import math
import struct
import subprocess

NAVY = (0x14, 0x21, 0x3D)
WHITE = (0xFF, 0xFF, 0xFF)
# On a 32-unit grid, corners clockwise on screen, and the outline's width.
CORNERS = [(16.0, 6.0), (27.0, 26.0), (5.0, 26.0)]
STROKE = 2.5


def inside_distance(a, b, x, y):
    dx, dy = b[0] - a[0], b[1] - a[1]
    return (dx * (y - a[1]) - dy * (x - a[0])) / math.hypot(dx, dy)


def on_outline(x, y):
    nearest = min(inside_distance(CORNERS[i], CORNERS[(i + 1) % 3], x, y) for i in range(3))
    return 0 <= nearest < STROKE


def draw(size):
    """RGBA bytes; at 32 pixels exactly the compiled-in icon, larger sizes smoothed."""
    samples = 1 if size == 32 else 4
    scale = 32.0 / size
    out = bytearray()
    for row in range(size):
        for column in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) * scale
                    y = (row + (sy + 0.5) / samples) * scale
                    hits += on_outline(x, y)
            t = hits / (samples * samples)
            out += bytes(round(n + (w - n) * t) for n, w in zip(NAVY, WHITE)) + b"\xff"
    return bytes(out)


def png(size, path):
    subprocess.run(["convert", "-size", f"{size}x{size}", "-depth", "8", "rgba:-", f"PNG32:{path}"],
                   input=draw(size), check=True)


def main():
    png(32, "32x32.png")
    png(128, "128x128.png")
    png(256, "128x128@2x.png")
    png(512, "512.tmp.png")
    png(16, "16.tmp.png")
    png(48, "48.tmp.png")
    png(64, "64.tmp.png")
    subprocess.run(["convert", "16.tmp.png", "32x32.png", "48.tmp.png", "64.tmp.png", "128x128.png",
                    "128x128@2x.png", "icon.ico"], check=True)
    # An icns file is a list of (type, length, data) blocks; these types hold PNG data.
    blocks = b""
    for kind, path in [(b"icp5", "32x32.png"), (b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png"),
                       (b"ic09", "512.tmp.png")]:
        data = open(path, "rb").read()
        blocks += kind + struct.pack(">I", len(data) + 8) + data
    with open("icon.icns", "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(blocks) + 8) + blocks)
    for tmp in ["16.tmp.png", "48.tmp.png", "64.tmp.png", "512.tmp.png"]:
        subprocess.run(["rm", "-f", tmp], check=True)


if __name__ == "__main__":
    main()
