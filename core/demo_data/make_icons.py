#!/usr/bin/env python3
"""Draws the demo's app icons and wallpapers as SVG files next to this script.

Every icon is 180 x 180 pixels (viewBox 0 0 120 120): a full square with a
top-to-bottom two-colour gradient and a simple glyph over it, drawn bold
enough to read at 60 pixels. The output is committed; run this again after
changing a drawing.
"""

import math
from pathlib import Path

HERE = Path(__file__).resolve().parent
W = "#fff"


def fill(d, c=W, extra=""):
    return f'<path d="{d}" fill="{c}"{extra}/>'


def line(d, w=6, c=W, extra=""):
    return (f'<path d="{d}" fill="none" stroke="{c}" stroke-width="{w}" stroke-linecap="round" '
            f'stroke-linejoin="round"{extra}/>')


def circle(cx, cy, r, c=W, extra=""):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{c}"{extra}/>'


def ring(cx, cy, r, w=6, c=W, extra=""):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{c}" stroke-width="{w}"{extra}/>'


def rect(x, y, w, h, rx=0, c=W, extra=""):
    radius = f' rx="{rx}"' if rx else ""
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}"{radius} fill="{c}"{extra}/>'


def star(cx, cy, outer, inner, points=5, c=W):
    corners = []
    for i in range(points * 2):
        r = outer if i % 2 == 0 else inner
        a = math.pi * i / points - math.pi / 2
        corners.append(f"{cx + r * math.cos(a):.1f},{cy + r * math.sin(a):.1f}")
    return f'<polygon points="{" ".join(corners)}" fill="{c}"/>'


def op(v):
    return f' opacity="{v}"'


def shadowed(glyph):
    """The glyph over a soft copy of itself, a little lower."""
    import re
    dark = re.sub(r'(fill|stroke)="#[0-9a-fA-F]+"', r'\1="#000"', glyph)
    return f'<g opacity=".14" transform="translate(0 3)">{dark}</g>' + glyph


SPARKLE = "M60 26c3 20 14 31 34 34-20 3-31 14-34 34-3-20-14-31-34-34 20-3 31-14 34-34z"
CLOUD = "M38 84h46a15 15 0 0 0 1-30 22 22 0 0 0-42-6 18 18 0 0 0-5 36z"
HANDSET = ("M41 30c3-2 7-1 9 2l6 11c1 3 0 6-2 8l-5 4c3 7 9 13 16 16l4-5c2-2 5-3 8-2l11 6c3 2 4 6 2 9"
           "l-4 6c-3 4-8 6-13 4C53 84 36 67 31 47c-1-5 1-10 5-13z")
ENVELOPE = rect(24, 36, 72, 48, 7)

# key, top colour, bottom colour, glyph
ICONS = [
    ("com.apple.mobilephone", "#6be77a", "#1fb53c", fill(HANDSET)),
    ("com.apple.mobilesafari", "#6fd3ff", "#1a6ff0",
     circle(60, 60, 38) + ring(60, 60, 31, 5, "#1a8cf5", ' stroke-dasharray="1.5 4.9"')
     + fill("M79 41L66 66 54 54z", "#ff3b30") + fill("M41 79l13-25 12 12z", "#8e8e93")),
    ("com.apple.MobileSMS", "#6ff07d", "#1fc03e", shadowed('<ellipse cx="60" cy="56" rx="36" ry="29" fill="#fff"/>'
     + fill("M36 74c-1 8-5 14-11 18 10 0 19-4 25-10z"))),
    ("com.apple.Music", "#ff7a8e", "#f7213d",
     line("M50 82V40l34-9v42", 7) + '<ellipse cx="42" cy="82" rx="11" ry="9" fill="#fff"/>'
     + '<ellipse cx="76" cy="73" rx="11" ry="9" fill="#fff"/>'),
    ("com.apple.mobilemail", "#63b8ff", "#1668e3", ENVELOPE + line("M27 40l33 25 33-25", 5, "#1c7bea")),
    ("com.apple.mobilecal", "#ffffff", "#e9e9ee",
     fill("M0 0h120v36H0z", "#ff3b30") + line("M34 64l10-7v38", 8, "#1c1c1e")
     + line("M62 57h24L70 95", 8, "#1c1c1e")),
    ("com.apple.mobileslideshow", "#ffffff", "#f1f1f4",
     "".join(f'<ellipse cx="60" cy="38" rx="12" ry="21" fill="{c}" opacity=".85" transform="rotate({a} 60 60)"/>'
             for a, c in [(0, "#fdb82b"), (60, "#f56d2e"), (120, "#e5407a"), (180, "#8d5fd3"), (240, "#3aa0f0"),
                          (300, "#50c878")])),
    ("com.apple.camera", "#e4e4e8", "#9a9aa0",
     rect(46, 32, 28, 14, 4, "#2c2c2e") + rect(22, 40, 76, 50, 10, "#2c2c2e") + circle(60, 65, 18, "#8e8e93")
     + circle(60, 65, 11, "#3a3a3c") + circle(84, 50, 4, "#ffd60a")),
    ("com.apple.Maps", "#b6ecae", "#5cc35b",
     line("M14 96C40 74 70 96 106 58", 11, "#ffd54a")
     + fill("M60 22c-13 0-23 10-23 23 0 17 23 41 23 41s23-24 23-41c0-13-10-23-23-23z", "#ff3b30")
     + circle(60, 45, 8)),
    ("com.apple.weather", "#58b8ff", "#1a62d6", shadowed(circle(46, 44, 17, "#ffd60a") + fill(CLOUD))),
    ("com.apple.mobiletimer", "#3a3a3c", "#000000",
     circle(60, 60, 38) + line("M60 34v26l16 12", 6, "#1c1c1e") + line("M60 60L44 84", 3, "#ff9500")
     + circle(60, 60, 4, "#ff9500")),
    ("com.apple.mobilenotes", "#ffffff", "#f2f2f4",
     fill("M0 0h120v34H0z", "#ffcf33") + line("M22 56h76M22 74h76M22 92h52", 4, "#c7c7cc")),
    ("com.apple.reminders", "#ffffff", "#f0f0f4",
     circle(34, 38, 8, "#0a84ff") + circle(34, 60, 8, "#ff453a") + circle(34, 82, 8, "#ff9f0a")
     + line("M52 38h40M52 60h40M52 82h40", 5, "#c7c7cc")),
    ("com.apple.AppStore", "#3bc6ff", "#0a63ef", shadowed(line("M42 84l22-44M78 84L56 42M34 70h52", 9))),
    ("com.apple.Preferences", "#c4c4c9", "#6c6c72",
     ring(60, 60, 25, 14) + ring(60, 60, 35, 10, W, ' stroke-dasharray="9.16 9.16"')),
    ("com.apple.Health", "#ffffff", "#f0f0f4",
     shadowed(fill("M60 92C34 76 24 62 24 47a17 17 0 0 1 36-9 17 17 0 0 1 36 9c0 15-10 29-36 45z", "#ff2d55"))),
    ("com.apple.Passbook", "#2c2c2e", "#000000",
     rect(24, 26, 72, 34, 7, "#30a2ff") + rect(24, 38, 72, 34, 7, "#ffcc00") + rect(24, 50, 72, 34, 7, "#34c759")
     + fill("M24 66h22c4 0 6 8 14 8s10-8 14-8h22v22a8 8 0 0 1-8 8H32a8 8 0 0 1-8-8z", "#48484a")),
    ("com.apple.podcasts", "#d98cff", "#8227e0",
     circle(60, 52, 9) + line("M60 66v22", 10) + line("M45 71a21 21 0 1 1 30 0", 6)
     + line("M35 82a34 34 0 1 1 50 0", 6)),
    ("com.apple.tv", "#3a3a3c", "#000000",
     rect(22, 30, 76, 48, 7, "none", ' stroke="#fff" stroke-width="6"') + line("M44 92h32", 7)
     + fill("M54 44l16 10-16 10z")),
    ("com.apple.news", "#ffffff", "#ececf0", shadowed(fill("M34 86V34h13l26 33V34h13v52H73L47 53v33z", "#fa2a48"))),
    ("com.apple.stocks", "#2c2c2e", "#000000",
     line("M20 42h80M20 62h80M20 82h80", 2, "#3a3a3c") + line("M22 84l18-16 14 8 20-30 24 10", 6, "#30d158")),
    ("com.apple.Home", "#ffbb4f", "#ff8f00", shadowed(fill("M60 26L22 58h11v34h20V74h14v18h20V58h11z"))),
    ("com.apple.findmy", "#6cdc74", "#27ad45",
     ring(60, 60, 34, 5, W, op(.45)) + ring(60, 60, 21, 5, W, op(.75)) + circle(60, 60, 9)),
    ("com.apple.shortcuts", "#ff5e8a", "#5e3ff0",
     rect(38, 24, 44, 44, 11, W, ' opacity=".55" transform="rotate(45 60 46)"')
     + rect(38, 52, 44, 44, 11, W, ' transform="rotate(45 60 74)"')),
    ("com.apple.calculator", "#3a3a3c", "#1c1c1e",
     "".join(circle(x, y, 10, "#ff9f0a" if x == 84 else "#a5a5aa" if y == 36 else "#636366")
             for y in (36, 60, 84) for x in (36, 60, 84))),
    ("com.apple.VoiceMemos", "#2c2c2e", "#000000",
     line("M24 54v12M34 44v32M44 32v56M54 46v28M64 38v44M74 28v64M84 46v28M94 54v12", 5, "#ff453a")),
    ("com.apple.MobileAddressBook", "#d6d6db", "#a2a2a8",
     shadowed(circle(60, 46, 17) + fill("M26 98c0-20 15-32 34-32s34 12 34 32z"))),
    ("com.apple.measure", "#3a3a3c", "#111113",
     '<g transform="rotate(-30 60 60)">' + rect(14, 46, 92, 28, 5, "#ffd60a")
     + line("M24 46v12M34 46v7M44 46v12M54 46v7M64 46v12M74 46v7M84 46v12M94 46v7", 3, "#1c1c1e") + "</g>"),
    ("com.apple.Magnifier", "#3a3a3c", "#000000", ring(52, 52, 23, 8) + line("M69 69l22 22", 13)),
    ("com.apple.DocumentsApp", "#ffffff", "#efeff3",
     fill("M20 38a6 6 0 0 1 6-6h20l8 8h40a6 6 0 0 1 6 6v40a6 6 0 0 1-6 6H26a6 6 0 0 1-6-6z", "#1479e6")
     + fill("M20 50h80v36a6 6 0 0 1-6 6H26a6 6 0 0 1-6-6z", "#47a3ff")),
    ("com.apple.Translate", "#2c2c2e", "#000000",
     rect(20, 24, 48, 48, 9, "#0a84ff") + rect(52, 48, 48, 48, 9) + line("M35 62l9-24 9 24M38 54h12", 5)
     + line("M64 62h24M76 57v5M68 86c7-6 11-14 13-24M71 70c4 7 9 12 17 15", 4, "#1c1c1e")),
    ("com.apple.tips", "#ffd84a", "#ff9800",
     circle(60, 48, 23) + rect(49, 66, 22, 16, 4) + line("M51 92h18", 6)),
    ("com.apple.compass", "#3a3a3c", "#000000",
     ring(60, 60, 37, 4) + ring(60, 60, 31, 5, W, ' stroke-dasharray="1.2 3.66" opacity=".7"')
     + fill("M60 32l8 28H52z", "#ff3b30") + fill("M60 88l8-28H52z")),
    ("com.apple.freeform", "#ffffff", "#eeeef3",
     line("M24 80c10-32 24-38 28-22s-6 32 10 24 16-44 32-32", 8, "#0a84ff") + circle(90, 84, 8, "#ff9f0a")),
    ("com.apple.journal", "#c09bff", "#6b47e0",
     rect(32, 24, 56, 72, 9) + rect(32, 24, 12, 72, 0, "#e4d9ff") + fill("M70 24v26l7-6 7 6V24z", "#ff6482")),
    ("com.apple.iBooks", "#ffad47", "#ff7300",
     fill("M60 40c-8-6-21-8-36-6v52c15-2 28 0 36 6 8-6 21-8 36-6V34c-15-2-28 0-36 6z")
     + line("M60 42v48", 3, "#ff8f2a")),
    ("com.apple.Fitness", "#1c1c1e", "#000000",
     '<g fill="none" stroke-width="10" stroke-linecap="round" transform="rotate(-90 60 60)">'
     '<circle cx="60" cy="60" r="35" stroke="#fa114f" stroke-dasharray="170 220"/>'
     '<circle cx="60" cy="60" r="23" stroke="#92e82a" stroke-dasharray="110 145"/>'
     '<circle cx="60" cy="60" r="11" stroke="#1eeaef" stroke-dasharray="50 70"/></g>'),
    ("com.apple.facetime", "#6ff07d", "#1fc03e", shadowed(rect(20, 40, 54, 40, 10) + fill("M78 56l22-13v34L78 64z"))),
    ("com.apple.Bridge", "#3a3a3c", "#000000",
     rect(45, 14, 30, 92, 8, "#636366") + rect(34, 32, 52, 56, 14, "#1c1c1e", ' stroke="#d1d1d6" stroke-width="4"')
     + line("M60 46v14l10 7", 5, "#30d158")),
    ("com.apple.Passwords", "#6cc7ff", "#1683e6",
     ring(42, 60, 16, 9) + line("M58 60h38M86 60v14M96 60v10", 9)),
    ("com.apple.mobilegarageband", "#ff9446", "#ff5512",
     rect(20, 34, 80, 54, 6) + line("M36 34v54M52 34v54M68 34v54M84 34v54", 2, "#ff7a2e")
     + "".join(rect(x, 34, 9, 30, 2, "#1c1c1e") for x in (31.5, 47.5, 79.5))),
    ("com.apple.iMovie", "#b985ff", "#6a35ee", shadowed(star(60, 62, 36, 15))),
    ("com.apple.Keynote", "#4fb0ff", "#175fe0",
     rect(22, 26, 76, 46, 5) + line("M60 72v20M44 94h32", 6) + line("M34 60l14-12 12 8 20-18", 5, "#2a7ff0")),
    ("com.apple.Pages", "#ffbb4a", "#ff8200",
     fill("M60 22l24 36-24 40-24-40z") + line("M60 58v40", 4, "#ff9a20") + circle(60, 58, 6, "#ff9a20")),
    ("com.apple.Numbers", "#66e67f", "#1faf49",
     rect(26, 62, 16, 32, 3) + rect(52, 42, 16, 52, 3) + rect(78, 26, 16, 68, 3)),
    ("com.apple.ImagePlayground", "#ffd0ec", "#a58bff",
     fill(SPARKLE) + fill("M88 20c1 7 5 11 12 12-7 1-11 5-12 12-1-7-5-11-12-12 7-1 11-5 12-12z", W, op(.8))),
    ("com.example.trailhead", "#84dbaa", "#2a8a5e",
     circle(86, 34, 9, "#ffe08a") + fill("M12 94L44 46l14 20 16-28 34 56z")
     + fill("M44 46l-8 12 8-4 6 4zM74 38l-9 15 9-5 8 5z", "#2a8a5e", op(.35))),
    ("com.example.pocketledger", "#5fe3c4", "#0d977e",
     rect(30, 74, 60, 16, 8) + rect(30, 56, 60, 16, 8, W, op(.85)) + rect(30, 38, 60, 16, 8, W, op(.7))
     + line("M60 42v8", 4, "#0d977e")),
    ("com.example.brightsidenews", "#ffd35e", "#ff7e36",
     fill("M30 78a30 30 0 0 1 60 0z") + line("M60 26v10M30 38l7 7M90 38l-7 7M18 64h8M94 64h8M18 90h84", 6)),
    ("com.example.fernwaymaps", "#a3e367", "#2aa860",
     fill("M22 36l24-9 28 9 24-9v58l-24 9-28-9-24 9z") + line("M46 29v56M74 37v56", 3, "#2aa860")),
    ("com.example.kettlerecipes", "#ffa37e", "#e4503a",
     fill("M28 56h64v22a14 14 0 0 1-14 14H42a14 14 0 0 1-14-14z") + line("M24 50h72", 6) + circle(60, 44, 4)
     + line("M48 34c-5-6 5-9 0-16M72 34c-5-6 5-9 0-16", 4, W, op(.8))),
    ("com.example.loopfitness", "#ff78ad", "#d21f68",
     line("M60 60c-10-14-36-14-36 0s26 14 36 0 36-14 36 0-26 14-36 0z", 10)),
    ("com.example.northstarbank", "#4361ff", "#182480",
     fill("M60 18c4 27 15 38 42 42-27 4-38 15-42 42-4-27-15-38-42-42 27-4 38-15 42-42z")
     + circle(92, 28, 3) + circle(28, 94, 2.5)),
    ("com.example.parceltrack", "#deaa6e", "#96602c",
     fill("M60 26l32 15-32 15-32-15z") + fill("M28 41v36l32 15V56z", W, op(.85))
     + fill("M92 41v36L60 92V56z", W, op(.6)) + line("M44 33l32 15v12", 5, "#c88a4a")),
    ("com.example.quillnotes", "#f8d86d", "#e3a031",
     fill("M92 20C62 24 40 48 36 86l8-3C52 62 66 44 92 20z") + line("M36 86l-8 12", 5)
     + line("M46 70c10-4 18-10 26-18", 3, "#e3a031")),
    ("com.example.ripplechat", "#74dcf0", "#1c8cab",
     circle(50, 62, 24) + fill("M34 76l-6 16 18-9z") + line("M80 40a30 30 0 0 1 0 44", 5)
     + line("M92 30a44 44 0 0 1 0 64", 5, W, op(.6))),
    ("com.example.sundialplanner", "#ffdc72", "#f29c1c",
     circle(60, 60, 34) + fill("M60 30l16 30H60z", "#f29c1c")
     + line("M60 88v-4M32 60h4M88 60h-4M40 40l3 3M80 40l-3 3", 4, "#f29c1c")),
    ("com.example.tandemrides", "#62d5ff", "#1a80de",
     ring(34, 76, 17, 6) + ring(86, 76, 17, 6) + line("M34 76l16-28h22l14 28M50 48l14 28h22M44 40h12", 5)),
    ("com.example.umbraweather", "#8585dc", "#4343a3",
     fill("M20 62a40 40 0 0 1 80 0c-6-6-14-6-20 0-6-6-14-6-20 0-6-6-14-6-20 0-6-6-14-6-20 0z")
     + line("M60 62v22a7 7 0 0 1-14 0", 6) + line("M60 22v4", 5)),
    ("com.example.velvetmusic", "#d35597", "#641744",
     '<ellipse cx="48" cy="82" rx="13" ry="10" fill="#fff" transform="rotate(-20 48 82)"/>'
     + line("M60 80V28c8 8 20 10 22 24", 7)),
    ("com.example.wanderhotels", "#56b2ff", "#2463cf",
     line("M22 90V38M22 72h76v18M98 72v-8a12 12 0 0 0-12-12H52v20", 7) + circle(37, 60, 8)),
    ("com.example.yonderflights", "#4fcdf2", "#1c6fd4",
     shadowed(fill("M60 18c4 0 6 4 6 10v18l32 18v9l-32-9v17l11 8v7l-17-5-17 5v-7l11-8V64l-32 9v-9l32-18V28c0-6 2-10 6-10z"))),
    ("com.example.zestgrocery", "#dcfc84", "#78c22e",
     circle(60, 60, 34) + circle(60, 60, 28, "#ffcf3a")
     + line("M60 34v52M34 60h52M42 42l36 36M78 42L42 78", 3)),
    ("com.example.atlasdocs", "#6695ff", "#2848d0",
     fill("M36 22h30l20 20v54a4 4 0 0 1-4 4H36a4 4 0 0 1-4-4V26a4 4 0 0 1 4-4z") + fill("M66 22v20h20z", "#c9d7ff")
     + line("M42 58h34M42 70h34M42 82h22", 4, "#2f55dc")),
    ("com.example.beaconmail", "#ffbd55", "#ff7133",
     rect(22, 44, 64, 44, 7) + line("M25 48l29 22 29-22", 5, "#ff8a3d")
     + line("M92 24a18 18 0 0 1 0 26M84 30a9 9 0 0 1 0 14", 5)),
    ("com.example.cobaltsheets", "#30c8ab", "#0b755f",
     rect(24, 28, 72, 64, 7) + line("M24 50h72M24 71h72M50 28v64M73 28v64", 3, "#15927a")),
    ("com.example.dovetailtasks", "#ab96dc", "#6445c0",
     rect(28, 28, 64, 64, 14, "none", ' stroke="#fff" stroke-width="7"') + line("M43 60l12 12 23-25", 9)),
    ("com.example.emberslides", "#ff8866", "#d63f2a",
     rect(20, 30, 80, 52, 7) + fill("M52 44l22 12-22 12z", "#e5533a") + line("M60 82v12M46 96h28", 5)),
    ("com.example.flintscanner", "#8794a6", "#39424f",
     line("M28 46V32a4 4 0 0 1 4-4h14M74 28h14a4 4 0 0 1 4 4v14M92 74v14a4 4 0 0 1-4 4H74M46 92H32"
          "a4 4 0 0 1-4-4V74", 7) + line("M38 60h44", 5, "#ff6b5b")),
    ("com.example.gathercalendar", "#f39afb", "#f2506c",
     rect(26, 34, 68, 58, 9) + fill("M26 43a9 9 0 0 1 9-9h50a9 9 0 0 1 9 9v9H26z", "#c9365f")
     + line("M44 28v12M76 28v12", 6)
     + "".join(circle(x, y, 4, "#f2506c") for y in (66, 80) for x in (42, 60, 78))),
    ("com.example.harbordrive", "#3ed6df", "#276bb2",
     ring(60, 30, 8, 6) + line("M60 38v54M44 52h32M30 70c0 14 12 22 30 22s30-8 30-22", 7)),
    ("com.example.inkwellsign", "#4a4a4a", "#111111",
     line("M22 76c10-22 20-32 24-24s-12 28-2 28 16-30 22-26-6 22 4 22 12-10 16-12", 5)
     + line("M22 92h76", 3, "#8e8e93") + fill("M84 30l10 10-24 24-13 3 3-13z", "#5ac8fa")),
    ("com.example.juniperforms", "#54b087", "#25644a",
     rect(30, 22, 60, 76, 8) + rect(38, 34, 10, 10, 2, "#2f8a63") + rect(38, 54, 10, 10, 2, "#2f8a63")
     + rect(38, 74, 10, 10, 2, "#2f8a63") + line("M56 39h26M56 59h26M56 79h18", 4, "#9fd3bc")),
    ("com.example.keystonevpn", "#6a7dc8", "#283888",
     fill("M60 22l32 11v25c0 21-14 36-32 42-18-6-32-21-32-42V33z") + circle(60, 54, 7, "#3a4d9e")
     + rect(56, 56, 8, 18, 3, "#3a4d9e")),
    ("com.example.lumenreader", "#fdd85a", "#f29a0b",
     ring(38, 66, 15, 7) + ring(82, 66, 15, 7) + line("M53 64c4-4 10-4 14 0M23 62L18 44M97 62l5-18", 6)),
    ("com.example.mosaicphotos", "#fcc8ee", "#9f86d3",
     rect(24, 24, 34, 34, 8) + rect(62, 24, 34, 34, 8, "#ffe36b") + rect(24, 62, 34, 34, 8, "#7de2d1")
     + rect(62, 62, 34, 34, 8, W, op(.7))),
    ("com.example.nimbuscloud", "#8ff4fd", "#5c9bff", fill(CLOUD, W, ' transform="translate(-1 -6) scale(1.02)"')
     + line("M60 66V50M52 58l8-8 8 8", 5, "#5ca9ff")),
    ("com.example.orbitsocial", "#6e84ee", "#71439f",
     circle(60, 60, 19) + '<ellipse cx="60" cy="60" rx="40" ry="13" fill="none" stroke="#fff" stroke-width="5" '
     'transform="rotate(-22 60 60)"/>' + circle(92, 32, 5)),
    ("com.example.pebblepals", "#bccbce", "#688489",
     '<ellipse cx="60" cy="88" rx="30" ry="10" fill="#fff"/><ellipse cx="60" cy="68" rx="22" ry="9" '
     'fill="#fff" opacity=".9"/><ellipse cx="60" cy="50" rx="15" ry="8" fill="#fff" opacity=".8"/>'
     '<ellipse cx="60" cy="35" rx="9" ry="6" fill="#fff" opacity=".7"/>'),
    ("com.example.quokkastories", "#f9ba72", "#cf7434",
     circle(40, 40, 10) + circle(80, 40, 10) + circle(60, 64, 28) + circle(50, 60, 4, "#5a3414")
     + circle(70, 60, 4, "#5a3414") + '<ellipse cx="60" cy="70" rx="5" ry="3.5" fill="#5a3414"/>'
     + line("M52 78c5 4 11 4 16 0", 3, "#5a3414")),
    ("com.example.relaymessenger", "#4aeb80", "#17ac8c",
     fill("M20 58l80-34-22 70-18-24z") + fill("M60 70l-4 22 14-13z", W, op(.7)) + line("M60 70l40-46", 3, "#26b98a")),
    ("com.example.sparrowforum", "#f7b07a", "#c4622f",
     fill("M40 74L14 86l10-22z") + circle(58, 62, 26) + fill("M82 54l16 5-16 7z", "#ffd166")
     + fill("M36 60c12-4 26 0 32 12-14 6-28 2-32-12z", "#eea06c") + circle(68, 54, 4, "#5a2a10")),
    ("com.example.tidalvideo", "#10cdfc", "#0558e4",
     fill("M46 30l36 24-36 24z") + line("M18 92c10-8 20-8 28 0s20 8 28 0 20-8 28 0", 6)),
    ("com.example.unisoncalls", "#35d3d4", "#3a1370",
     fill(HANDSET, W, ' transform="translate(6 8) scale(.82)"') + line("M70 30a22 22 0 0 1 20 20M70 16a36 36 0 0 1 34 34", 5)),
    ("com.example.vistacamera", "#55556a", "#1c1c28",
     circle(60, 60, 34) + circle(60, 60, 22, "#2a2a3a") + circle(60, 60, 12, "#5e8bff") + circle(53, 53, 4)),
    ("com.example.willowgarden", "#b0e46d", "#4fa229",
     fill("M32 90C28 50 54 26 94 26c0 38-24 64-62 64z") + line("M32 90C48 66 64 50 82 38", 4, "#5fb034")),
    ("com.example.xylolearn", "#ffffff", "#efeff4",
     rect(22, 30, 12, 60, 4, "#ff6b6b") + rect(38, 35, 12, 50, 4, "#ffb13d") + rect(54, 40, 12, 40, 4, "#ffd93d")
     + rect(70, 45, 12, 30, 4, "#5ccd6b") + rect(86, 50, 12, 20, 4, "#4d96ff")),
    ("com.example.parkingpal", "#62e9e0", "#23a99f",
     fill("M30 56l8-16a6 6 0 0 1 6-4h32a6 6 0 0 1 6 4l8 16h2a6 6 0 0 1 6 6v18H22V62a6 6 0 0 1 6-6z")
     + fill("M42 56l5-12h26l5 12z", "#23a99f") + circle(40, 82, 9, "#1d3b3a") + circle(80, 82, 9, "#1d3b3a")),
    ("com.example.yarnknit", "#ffa3a7", "#e24874",
     circle(56, 60, 30) + line("M30 48c18 4 34 18 40 38M27 64c16 0 30 8 36 24M42 34c16 8 26 26 28 44", 3, "#f06a8f")
     + line("M84 78c8 4 12 10 14 16", 4)),
    ("com.example.zephyrsleep", "#2f3f70", "#080c20",
     fill("M70 26a34 34 0 1 0 24 58 28 28 0 0 1-24-58z", "#fff3c4") + circle(86, 30, 3) + circle(96, 48, 2)
     + circle(30, 28, 2.5)),
    ("com.example.acornkids", "#fadc7a", "#f29a80",
     fill("M36 54h48c0 22-10 36-24 42-14-6-24-20-24-42z") + fill("M30 56c0-16 14-24 30-24s30 8 30 24z", "#8b5a2b")
     + line("M60 32c0-6 2-10 6-12", 5, "#8b5a2b")),
    ("com.example.bramblepuzzles", "#9234e4", "#4a05d8",
     shadowed(fill("M30 38h20a10 10 0 1 1 20 0h20v20a10 10 0 1 1 0 20v20H70a10 10 0 1 0-20 0H30V78a10 10 0 1 0 0-20z"))),
    ("com.example.cinderchess", "#4d4d4d", "#1b1b1b",
     circle(60, 36, 12) + fill("M49 52h22l6 28H43z") + rect(36, 80, 48, 13, 5) + circle(82, 28, 4, "#ff7a3d")),
    ("com.example.driftwoodradio", "#daad76", "#87572a",
     line("M38 46l44-20", 4) + rect(22, 46, 76, 46, 9) + circle(46, 69, 13, "#a86f38") + circle(46, 69, 5)
     + line("M68 60h20M68 70h20M68 80h14", 4, "#a86f38")),
    ("com.example.echopodcasts", "#ff6877", "#bb2157",
     rect(48, 22, 24, 46, 12) + line("M36 58a24 24 0 0 0 48 0M60 82v12M48 96h24", 6)),
    ("com.example.foxglovehealth", "#ff7f94", "#e33f73", shadowed(fill("M50 24h20v26h26v20H70v26H50V70H24V50h26z"))),
    ("com.example.galloprun", "#f9d735", "#f63a05",
     line("M38 32v30a22 22 0 0 0 44 0V32", 13) + circle(38, 46, 2.5, "#f78a1c") + circle(82, 46, 2.5, "#f78a1c")
     + circle(42, 68, 2.5, "#f78a1c") + circle(78, 68, 2.5, "#f78a1c")),
    ("com.example.hearthhome", "#ffa06c", "#ff585e",
     line("M22 58L60 26l38 32M32 50v42h56V50", 7)
     + fill("M60 54c10 9 12 16 12 22a12 12 0 0 1-24 0c0-6 4-11 7-15 1 5 3 7 5 7 0-5-2-9 0-14z", "#ffd166")),
    ("com.example.irismeditate", "#cb7bf6", "#742bf2",
     fill("M60 30c11 13 11 36 0 54-11-18-11-41 0-54z")
     + fill("M60 84c-2-18-12-32-30-38 0 20 12 34 30 38zM60 84c2-18 12-32 30-38 0 20-12 34-30 38z", W, op(.75))
     + line("M30 92h60", 4, W, op(.6))),
    ("com.example.jasperbudget", "#5fd1f3", "#2a78e6",
     shadowed(circle(58, 62, 32) + fill("M64 56V22a34 34 0 0 1 32 44z", "#ffd166"))),
    ("com.example.kilnpottery", "#e4af73", "#a35f33",
     fill("M46 24h28v8c0 8 16 12 16 32 0 18-12 30-30 30S30 82 30 64c0-20 16-24 16-32z")
     + line("M34 62h52", 4, "#c97b4a") + line("M38 74h44", 3, "#c97b4a")),
    ("com.example.larklanguage", "#f89b24", "#e35a05",
     rect(18, 24, 56, 40, 10) + fill("M30 62l-4 14 16-12z") + rect(50, 50, 52, 38, 10, W, op(.7))
     + fill("M88 86l6 12-18-10z", W, op(.7)) + line("M32 40h28M32 50h18", 4, "#f07c14")),
    ("com.example.mapletax", "#ea6a48", "#8e4c94",
     fill("M34 22h52v74l-9-6-8 6-9-6-8 6-9-6-9 6z") + ring(48, 46, 5, 4, "#b05572") + ring(72, 70, 5, 4, "#b05572")
     + line("M74 42L46 74", 4, "#b05572")),
    ("com.example.nectarrecipes", "#fde7b4", "#f5ad00",
     fill("M60 30c11 15 18 24 18 34a18 18 0 0 1-36 0c0-10 7-19 18-34z")
     + '<polygon points="60,20 68,24.5 68,33.5 60,38 52,33.5 52,24.5" fill="none" stroke="#fff" stroke-width="3"/>'
     + fill("M52 66a8 8 0 0 0 8 8", "none", ' stroke="#f5ad00" stroke-width="4" stroke-linecap="round"')),
    ("com.example.opaljewel", "#abc8fd", "#6a82d4",
     fill("M38 32h44l16 20-38 44-38-44z") + line("M22 52h76M48 32l-8 20 20 44 20-44-8-20", 3, "#8fa6e8")),
    ("com.example.prismpaint", "#31315c", "#141428",
     '<g fill="none" stroke-width="5" stroke-linecap="round" stroke-linejoin="round">'
     '<path d="M46 30l-26 56h52z" stroke="#fff"/><path d="M10 62l30-4" stroke="#fff"/>'
     '<path d="M58 56l50-14" stroke="#ff5b5b"/><path d="M60 62l48-4" stroke="#ffd23f"/>'
     '<path d="M62 68l46 8" stroke="#4cd97b"/><path d="M64 74l44 20" stroke="#4d9bff"/></g>'),
    ("com.example.quarryclimb", "#a39480", "#54473a",
     '<rect x="36" y="24" width="36" height="72" rx="18" fill="none" stroke="#fff" stroke-width="8" '
     'transform="rotate(18 54 60)"/>' + line("M70 46l-6 22", 8, "#ffb347")),
    ("com.example.rookstrategy", "#514a7c", "#245474",
     shadowed(fill("M36 28h12v9h7v-9h10v9h7v-9h12v20l-9 7v23l7 8v10H38V86l7-8V55l-9-7z"))),
    ("com.example.saffroneats", "#ffbd63", "#eb8a00",
     line("M40 26v20a9 9 0 0 0 18 0V26M49 26v68", 5)
     + fill("M78 24c-8 8-11 22-8 36h8v34h5V24z")),
    ("com.example.thistleshop", "#b873b8", "#4066d6",
     line("M44 50V40a16 16 0 0 1 32 0v10", 6) + fill("M28 46h64l-5 48H33z") + circle(46, 58, 3.5, "#8a6bc4")
     + circle(74, 58, 3.5, "#8a6bc4")),
    ("com.example.uplandski", "#7ae9d8", "#3a76d2",
     line("M60 22v76M27 41l66 38M27 79l66-38M52 26l8 8 8-8M52 94l8-8 8 8M24 52l10-3-3-10M96 68l-10 3 3 10"
          "M24 68l10 3-3 10M96 52l-10-3 3-10", 6)),
    ("com.example.verdantplants", "#63b838", "#2b762f",
     fill("M60 70c0-22-10-32-26-34 0 18 10 30 26 34z") + fill("M60 70c0-24 12-36 30-38 0 20-12 34-30 38z", W, op(.85))
     + fill("M38 70h44l-6 26H44z", "#e07a5f")),
    ("com.example.wrenbirding", "#96c196", "#4c784c",
     rect(26, 40, 24, 34, 8) + rect(70, 40, 24, 34, 8) + rect(48, 48, 24, 14, 3) + circle(38, 76, 16)
     + circle(82, 76, 16) + circle(38, 76, 8, "#5e8f5e") + circle(82, 76, 8, "#5e8f5e")),
    ("com.example.yewlibrary", "#957458", "#563c2b",
     rect(24, 32, 14, 56, 3) + rect(42, 38, 12, 50, 3, "#ffe3a3") + rect(58, 28, 14, 60, 3, W, op(.85))
     + rect(80, 38, 13, 50, 3, "#f4b183", ' transform="rotate(14 86 88)"') + line("M18 92h84", 5)),
    ("com.example.zinniaflorist", "#ffa193", "#ff6488",
     "".join(circle(round(60 + 21 * math.cos(a * math.pi / 4), 1), round(58 + 21 * math.sin(a * math.pi / 4), 1), 11)
             for a in range(8)) + circle(60, 58, 11, "#ffc93c") + line("M60 80v18", 4, "#3c9d4e")),
    ("com.example.alderparking", "#4e97e8", "#1c55b8",
     rect(24, 24, 72, 72, 16, "none", ' stroke="#fff" stroke-width="5"') + line("M50 84V36h14a13 13 0 0 1 0 26H50", 11)),
    ("com.example.birchtransit", "#f4cf57", "#dc9b00",
     rect(30, 22, 60, 66, 11) + rect(36, 32, 48, 26, 4, "#e2a712") + circle(42, 72, 5, "#e2a712")
     + circle(78, 72, 5, "#e2a712") + rect(36, 86, 12, 12, 3) + rect(72, 86, 12, 12, 3)),
    ("com.example.downloading", "#c2c8cc", "#778384", shadowed(line("M60 28v44M42 56l18 18 18-18M32 90h56", 9))),
    ("5C1F7A2E9B4D4E8F8A3B6C0D2E4F6A81", "#12b8a2", "#0b6e64",
     fill("M36 30a12 12 0 0 1 12-12h24a12 12 0 0 1 12 12v44a10 10 0 0 1-10 10H46a10 10 0 0 1-10-10z")
     + rect(42, 26, 36, 22, 4, "#0f8f80") + circle(47, 68, 5, "#0f8f80") + circle(73, 68, 5, "#0f8f80")
     + line("M46 88l-10 12M74 88l10 12", 6)),
    ("9E3B1D7C5A2F4B6E8D0C1A3F5E7B9D24", "#ff7547", "#c23a0a",
     fill("M40 66c-10 0-17-7-17-16 0-10 8-17 17-17 3-9 11-15 20-15s17 6 20 15c9 0 17 7 17 17 0 9-7 16-17 16v22H40z")
     + line("M42 76h36", 4, "#e4572e")),
]

HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" width="180" height="180" viewBox="0 0 120 120">\n'
        '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient></defs>\n'
        '<rect width="120" height="120" fill="url(#g)"/>\n')

WALLPAPER_HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" width="1179" height="2556" viewBox="0 0 390 844" '
                  'preserveAspectRatio="xMidYMid slice">\n<defs>\n'
                  '<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">{stops}</linearGradient>\n'
                  '</defs>\n<rect width="390" height="844" fill="url(#sky)"/>\n')


def stops(*colours):
    last = len(colours) - 1
    return "".join(f'<stop offset="{i / last:g}" stop-color="{c}"/>' for i, c in enumerate(colours))


WALLPAPERS = {
    # Evening sky over layered hills.
    "dusk": WALLPAPER_HEAD.format(stops=stops("#1d2b64", "#6a4c93", "#f28482", "#f7b267"))
    + '<circle cx="270" cy="470" r="70" fill="#ffd6a5" opacity=".55"/>\n'
    + '<g fill="#fff"><circle cx="70" cy="120" r="2" opacity=".8"/><circle cx="150" cy="70" r="1.5" opacity=".7"/>'
      '<circle cx="320" cy="160" r="1.8" opacity=".6"/><circle cx="250" cy="60" r="1.2" opacity=".7"/>'
      '<circle cx="40" cy="260" r="1.4" opacity=".5"/><circle cx="200" cy="210" r="1.1" opacity=".5"/></g>\n'
    + '<path d="M0 560C80 520 160 540 230 580S350 600 390 570V844H0z" fill="#b5657a" opacity=".75"/>\n'
    + '<path d="M0 640C90 600 170 620 250 660S360 680 390 660V844H0z" fill="#6d3f6e" opacity=".85"/>\n'
    + '<path d="M0 730C100 700 190 720 270 750S360 760 390 750V844H0z" fill="#2e2147"/>\n</svg>\n',
    # Soft greens with rounded leaves.
    "sage": WALLPAPER_HEAD.format(stops=stops("#dfe9d8", "#a3b899", "#5e7d64"))
    + '<circle cx="320" cy="150" r="120" fill="#fff" opacity=".25"/>\n'
    + '<path d="M-20 620C60 470 200 430 300 470 230 560 120 640-20 620z" fill="#7d9a76" opacity=".6"/>\n'
    + '<path d="M10 600C100 540 190 500 290 472" fill="none" stroke="#dfe9d8" stroke-width="3" opacity=".4"/>\n'
    + '<path d="M-10 360C40 300 110 290 160 310 120 360 60 380-10 360z" fill="#b9cbb0" opacity=".5"/>\n'
    + '<path d="M410 700C330 560 200 540 110 590 190 670 300 730 410 700z" fill="#4f6e55" opacity=".7"/>\n'
    + '<path d="M400 698C320 620 220 590 120 592" fill="none" stroke="#a3b899" stroke-width="3" opacity=".5"/>\n'
    + '<path d="M0 790C120 740 260 750 390 790V844H0z" fill="#3f5a45"/>\n</svg>\n',
    # Deep sea blues with rolling waves.
    "tide": WALLPAPER_HEAD.format(stops=stops("#89d4e8", "#2a7fb8", "#0d2f5c"))
    + '<circle cx="90" cy="170" r="60" fill="#fff" opacity=".3"/>\n'
    + '<path d="M250 250q12-10 24 0q12-10 24 0M300 300q8-7 16 0q8-7 16 0" fill="none" stroke="#fff" '
      'stroke-width="3" stroke-linecap="round" opacity=".7"/>\n'
    + '<g fill="#fff" opacity=".35"><circle cx="60" cy="770" r="6"/><circle cx="300" cy="790" r="4"/></g>\n'
    + '<path d="M0 520C65 490 130 550 195 520S325 490 390 520V844H0z" fill="#4aa3d3" opacity=".55"/>\n'
    + '<path d="M0 610C65 580 130 640 195 610S325 580 390 610V844H0z" fill="#1f6fa8" opacity=".7"/>\n'
    + '<path d="M0 710C65 680 130 740 195 710S325 680 390 710V844H0z" fill="#0b3566"/>\n'
    + '<path d="M20 520C70 500 120 540 170 522" fill="none" stroke="#fff" stroke-width="3" opacity=".35"/>\n</svg>\n',
}


def icon_svg(top, bottom, glyph):
    return HEAD.format(top=top, bottom=bottom) + glyph + "\n</svg>\n"


def main():
    keys = [key for key, *_ in ICONS]
    assert len(keys) == 120 and len(set(keys)) == 120
    folder = HERE / "icons"
    folder.mkdir(exist_ok=True)
    for old in folder.glob("*.svg"):
        old.unlink()
    for key, top, bottom, glyph in ICONS:
        (folder / f"{key}.svg").write_text(icon_svg(top, bottom, glyph))
    (HERE / "wallpapers").mkdir(exist_ok=True)
    for name, svg in WALLPAPERS.items():
        (HERE / "wallpapers" / f"{name}.svg").write_text(svg)


if __name__ == "__main__":
    main()
