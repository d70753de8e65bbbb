#!/usr/bin/env python3
"""Turns a coloured tmux capture (SGR codes, 16 colours) into one HTML page of
80x25 cells in the PC's palette, for a picture of the screen."""
import html
import re
import sys

PALETTE = ["#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
           "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]


def colour(n, default):
    return PALETTE[n] if 0 <= n < 16 else default


def main():
    rows = []
    for line in sys.stdin.read().split("\n")[:25]:
        fg, bg, bold, out = 7, 0, False, []
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                codes = [int(c) if c else 0 for c in part[2:-1].split(";")]
                i = 0
                while i < len(codes):
                    c = codes[i]
                    if c == 0:
                        fg, bg, bold = 7, 0, False
                    elif c == 1:
                        bold = True
                    elif c == 22:
                        bold = False
                    elif 30 <= c <= 37:
                        fg = c - 30
                    elif 90 <= c <= 97:
                        fg = c - 90 + 8
                    elif 40 <= c <= 47:
                        bg = c - 40
                    elif 100 <= c <= 107:
                        bg = c - 100 + 8
                    elif c == 39:
                        fg = 7
                    elif c == 49:
                        bg = 0
                    elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                        if c == 38:
                            fg = codes[i + 2]
                        else:
                            bg = codes[i + 2]
                        i += 2
                    i += 1
            elif part:
                f = fg + 8 if bold and fg < 8 else fg
                out.append('<span style="color:%s;background:%s">%s</span>'
                           % (colour(f, "#aaaaaa"), colour(bg, "#000000"), html.escape(part)))
        rows.append("".join(out))
    while len(rows) < 25:
        rows.append("")
    print("""<!doctype html><meta charset="utf-8"><style>
body{margin:0;background:#000}
pre{margin:10px;font:16px/19px "DejaVu Sans Mono",monospace;color:#aaa;background:#000;width:80ch}
</style><pre>%s</pre>""" % "\n".join(rows))


main()
