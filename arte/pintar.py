#!/usr/bin/env python3
"""Paints the page's own art from the drawings below.

    arte/pintar.py            writes ui/img/fondo-puerta.jpg, ui/img/fondo-sala.jpg, ui/img/medallon.png
                              and the Windows programs' icon, vk-installer/windows/vk-installer.ico
    arte/pintar.py --svg DIR  also leaves the SVG drawings in DIR

Each picture is drawn as SVG here (shapes, gradients, a seeded scatter of stars and dust),
rendered with rsvg-convert (Debian's librsvg2-bin) and finished with ImageMagick: a little
grain against banding, then a progressive JPEG (the two 1376 x 768 backgrounds) or a 128 x 128
RGBA PNG (the medallion). The medallion drawn again at each size Windows shows an icon at
(16 to 256 pixels) makes the programs' icon. The same drawing always gives the same picture.

The backgrounds are seen through the page: in the 720 x 560 window the door picture is
anchored at the right edge, so roughly x 388-1376 shows, and the column of text covers
x 794-1376; the gate stands at x 420-770 and the right part is open sky and dunes with dim
stars. The hall is anchored at 50% 35% and only its upper part shows above the install band,
so the capitals and the light falling from above sit in the top half.
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ANCHO, ALTO = 1376, 768


def svg(ancho, alto, cuerpo, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{ancho}" height="{alto}" '
            f'viewBox="0 0 {ancho} {alto}"><defs>{defs}</defs>{cuerpo}</svg>\n')


def lineal(id_, paradas, x1=0, y1=0, x2=0, y2=1, unidades=""):
    u = f' gradientUnits="{unidades}"' if unidades else ""
    s = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in paradas)
    return f'<linearGradient id="{id_}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}"{u}>{s}</linearGradient>'


def radial(id_, paradas, cx=0.5, cy=0.5, r=0.5, unidades="", fx=None, fy=None):
    u = f' gradientUnits="{unidades}"' if unidades else ""
    f = f' fx="{fx}" fy="{fy}"' if fx is not None else ""
    s = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in paradas)
    return f'<radialGradient id="{id_}" cx="{cx}" cy="{cy}" r="{r}"{f}{u}>{s}</radialGradient>'


def desenfoque(id_, d):
    return (f'<filter id="{id_}" x="-50%" y="-50%" width="200%" height="200%">'
            f'<feGaussianBlur stdDeviation="{d}"/></filter>')


def poligono(puntos, relleno, extra=""):
    p = " ".join(f"{x:.1f},{y:.1f}" for x, y in puntos)
    return f'<polygon points="{p}" fill="{relleno}" {extra}/>'


def duna(y_base, picos, rnd, paso=16):
    """A dune line: a smooth ridge through the given (x, y) peaks, closed at the bottom."""
    pts = []
    for x in range(-40, ANCHO + 60, paso):
        y = y_base
        for px, py, ancho in picos:
            y -= py * math.exp(-((x - px) / ancho) ** 2)
        y += 2.5 * math.sin(x / 37.0 + rnd)
        pts.append((x, y))
    d = f"M{pts[0][0]},{ALTO + 10} " + " ".join(f"L{x:.1f},{y:.1f}" for x, y in pts)
    d += f" L{pts[-1][0]},{ALTO + 10} Z"
    return d, pts


# --------------------------------------------------------------------------------------------
# The door: a lit temple gate at night on the left, open starry sky and dunes on the right.
# --------------------------------------------------------------------------------------------
def puerta():
    rnd = random.Random(20260801)
    defs = []
    capas = []

    defs.append(lineal("cielo", [(0, "#03040c", 1), (0.45, "#0a0e2a", 1), (0.72, "#161a44", 1),
                                 (0.80, "#2a2650", 1)]))
    capas.append(f'<rect width="{ANCHO}" height="{ALTO}" fill="url(#cielo)"/>')

    # Warm breath of the gate on the sky, and a cold one far to the right on the horizon.
    defs.append(radial("halo", [(0, "#f0a040", 0.30), (0.35, "#b0602a", 0.12), (1, "#b0602a", 0)],
                       cx=600, cy=520, r=520, unidades="userSpaceOnUse"))
    capas.append(f'<rect width="{ANCHO}" height="{ALTO}" fill="url(#halo)"/>')
    defs.append(radial("frio", [(0, "#5a6aa8", 0.22), (1, "#5a6aa8", 0)],
                       cx=1150, cy=585, r=420, unidades="userSpaceOnUse"))
    capas.append(f'<rect width="{ANCHO}" height="{ALTO}" fill="url(#frio)"/>')

    # The milky way: a soft, cloudy band rising from behind the gate towards the upper middle.
    defs.append('<filter id="nube" x="-20%" y="-20%" width="140%" height="140%">'
                '<feTurbulence type="fractalNoise" baseFrequency="0.012 0.02" numOctaves="4" seed="7"/>'
                '<feColorMatrix type="matrix" values="0 0 0 0 0.78  0 0 0 0 0.80  0 0 0 0 1  1.3 0 0 0 -0.45"/>'
                '<feComposite in2="SourceGraphic" operator="in"/>'
                '<feGaussianBlur stdDeviation="3"/></filter>')
    defs.append(desenfoque("suave60", 60))
    capas.append('<g transform="rotate(-33 560 300)">'
                 '<ellipse cx="520" cy="300" rx="560" ry="70" fill="#c8d0ff" opacity="0.28" filter="url(#suave60)"/>'
                 '</g>')
    capas.append('<g transform="rotate(-33 560 300)" opacity="0.32">'
                 '<ellipse cx="520" cy="300" rx="540" ry="80" fill="#ffffff" filter="url(#nube)"/>'
                 '</g>')

    # Stars: denser and brighter over the gate and the middle, dim and sparse under the column.
    estrellas = []
    for _ in range(1500):
        x, y = rnd.uniform(0, ANCHO), rnd.uniform(0, 560) ** 1.0
        y = rnd.uniform(0, 1) ** 1.35 * 560
        brillo = rnd.uniform(0.15, 1.0) ** 2.2
        if x > 800:
            brillo *= 0.45
        r = 0.35 + brillo * 1.1
        tono = rnd.choice(["#ffffff", "#fff4e0", "#dfe6ff", "#ffe8c8"])
        estrellas.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.2f}" fill="{tono}" '
                         f'opacity="{min(1, 0.25 + brillo):.2f}"/>')
    defs.append(desenfoque("brillo", 2.2))
    for _ in range(28):
        x, y = rnd.uniform(60, 790), rnd.uniform(20, 420)
        estrellas.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3.4" fill="#fff6e6" opacity="0.55" '
                         f'filter="url(#brillo)"/><circle cx="{x:.1f}" cy="{y:.1f}" r="1.3" fill="#ffffff"/>')
    capas.append("<g>" + "".join(estrellas) + "</g>")

    # Dunes, far to near.
    lejos, _ = duna(575, [(1000, 30, 160), (1260, 18, 120), (200, 25, 200)], 0.3)
    medio, crestas = duna(610, [(950, 48, 200), (1220, 60, 150), (260, 30, 160)], 1.7)
    cerca, _ = duna(690, [(1120, 70, 260), (250, 50, 180)], 2.9)
    defs.append(lineal("duna-lejos", [(0, "#1d1f44", 1), (1, "#12142e", 1)]))
    defs.append(lineal("duna-medio", [(0, "#191a3a", 1), (1, "#0c0d22", 1)]))
    defs.append(lineal("duna-cerca", [(0, "#121329", 1), (1, "#07070f", 1)]))
    capas.append(f'<path d="{lejos}" fill="url(#duna-lejos)"/>')
    capas.append(f'<path d="{medio}" fill="url(#duna-medio)"/>')
    cresta = "M" + " L".join(f"{x:.1f},{y:.1f}" for x, y in crestas if x > 780)
    capas.append(f'<path d="{cresta}" fill="none" stroke="#4a4f86" stroke-width="1.2" opacity="0.55"/>')

    capas.append(templo(defs))

    capas.append(f'<path d="{cerca}" fill="url(#duna-cerca)"/>')
    # Light of the doorway spilling over the sand in front of the steps.
    defs.append(radial("charco", [(0, "#f7c069", 0.55), (0.5, "#c07a34", 0.18), (1, "#c07a34", 0)],
                       cx=595, cy=660, r=230, unidades="userSpaceOnUse"))
    capas.append('<ellipse cx="595" cy="665" rx="330" ry="95" fill="url(#charco)"/>')

    # A gentle vignette, heavier at the bottom.
    defs.append(radial("vineta", [(0.55, "#000000", 0), (1, "#000000", 0.55)], cx=0.55, cy=0.42, r=0.75))
    capas.append(f'<rect width="{ANCHO}" height="{ALTO}" fill="url(#vineta)"/>')
    return svg(ANCHO, ALTO, "".join(capas), "".join(defs))


def templo(defs):
    """The gate: a platform with steps, two carved pylons, the lintel with a winged disc, and a
    doorway full of warm light between them, with a brazier burning at each side."""
    g = []
    defs.append(lineal("piedra-izq", [(0, "#1d1a2c", 1), (0.55, "#3b2f34", 1), (1, "#7a5234", 1)],
                       0, 0, 1, 0))
    defs.append(lineal("piedra-der", [(0, "#7a5234", 1), (0.45, "#3b2f34", 1), (1, "#1b1829", 1)],
                       0, 0, 1, 0))
    defs.append(lineal("piedra-dintel", [(0, "#5b4233", 1), (1, "#2d2530", 1)]))
    defs.append(lineal("escalon", [(0, "#6c4a34", 1), (1, "#2a2230", 1)]))
    defs.append(lineal("vano", [(0, "#ffe3a0", 1), (0.55, "#ffc862", 1), (1, "#f7a84a", 1)]))
    defs.append(radial("vano-centro", [(0, "#fff8e4", 1), (1, "#fff1c8", 0)], cx=0.5, cy=0.62, r=0.5))
    defs.append(desenfoque("suave8", 8))
    defs.append(desenfoque("suave20", 20))
    defs.append(desenfoque("suave3", 3))

    # Glow behind the gate, then the platform and the steps.
    g.append('<ellipse cx="595" cy="470" rx="230" ry="200" fill="#ffb04a" opacity="0.16" filter="url(#suave20)"/>')
    g.append(poligono([(350, 660), (840, 660), (815, 632), (375, 632)], "url(#escalon)"))
    g.append(poligono([(385, 632), (805, 632), (785, 608), (405, 608)], "url(#escalon)"))
    g.append(poligono([(415, 608), (775, 608), (760, 588), (430, 588)], "url(#escalon)"))
    for y, x1, x2 in [(632, 375, 815), (608, 405, 785), (588, 430, 760)]:
        g.append(f'<line x1="{x1}" y1="{y}" x2="{x2}" y2="{y}" stroke="#d59a58" stroke-width="1.4" opacity="0.7"/>')
    # Light running down the steps from the doorway.
    g.append(poligono([(556, 588), (634, 588), (700, 660), (490, 660)], "#ffcf7a",
                      'opacity="0.35" filter="url(#suave8)"'))

    # Doorway and what shows through it: a far floor and a pale figure of light.
    g.append('<rect x="553" y="398" width="84" height="190" fill="url(#vano)"/>')
    g.append('<rect x="553" y="398" width="84" height="190" fill="url(#vano-centro)"/>')
    g.append(poligono([(553, 588), (637, 588), (620, 548), (570, 548)], "#e79a48", 'opacity="0.55"'))
    g.append('<rect x="589" y="470" width="12" height="78" rx="5" fill="#fffaf0" opacity="0.65" filter="url(#suave3)"/>')
    g.append('<ellipse cx="595" cy="462" rx="9" ry="11" fill="#fffaf0" opacity="0.6" filter="url(#suave3)"/>')
    g.append('<rect x="540" y="390" width="110" height="200" fill="#ffd27a" opacity="0.45" filter="url(#suave20)"/>')

    # Pylons: tapered towers, lit warm on the side facing the door.
    for lado in (-1, 1):
        if lado < 0:
            base = [(425, 588), (553, 588), (553, 318), (442, 318)]
            relleno = "url(#piedra-izq)"
        else:
            base = [(637, 588), (765, 588), (748, 318), (637, 318)]
            relleno = "url(#piedra-der)"
        g.append(poligono(base, relleno))
        xs = [p[0] for p in base]
        x_in, x_out = (553, 442) if lado < 0 else (637, 748)
        # Cornice: a flared band and its shadow.
        cx1, cx2 = min(xs[2], xs[3]) - 8, max(xs[2], xs[3]) + 8
        g.append(poligono([(cx1, 300), (cx2, 300), (cx2 - 6, 318), (cx1 + 6, 318)], "#4a3838"))
        g.append(f'<rect x="{cx1}" y="296" width="{cx2 - cx1}" height="5" fill="#8a6442"/>')
        g.append(f'<rect x="{cx1 + 6}" y="318" width="{cx2 - cx1 - 12}" height="6" fill="#120f1a" opacity="0.6"/>')
        # Torus mouldings along the edges.
        for y in (330, 575):
            afuera = 17 * (y - 318) / 270  # the outer edge leans in as the pylon rises
            x1, x2 = (442 - afuera + 4, 553 - 4) if lado < 0 else (637 + 4, 748 + afuera - 4)
            g.append(f'<line x1="{x1:.1f}" y1="{y}" x2="{x2:.1f}" y2="{y}" stroke="#a77a4c" '
                     f'stroke-width="2" opacity="0.55"/>')
        # A recessed panel with rows of carved figures.
        px1 = (458 if lado < 0 else 652)
        px2 = px1 + 82
        g.append(f'<rect x="{px1}" y="345" width="{px2 - px1}" height="215" fill="#000000" opacity="0.18"/>')
        g.append(f'<rect x="{px1}" y="345" width="{px2 - px1}" height="215" fill="none" stroke="#b0824e" '
                 f'stroke-width="1.2" opacity="0.5"/>')
        rnd = random.Random(11 if lado < 0 else 12)
        for fila in range(9):
            y = 356 + fila * 23
            x = px1 + 6
            while x < px2 - 10:
                w = rnd.choice([6, 8, 10, 12])
                tipo = rnd.random()
                color = "#d9a05e" if (lado < 0) == (x > (px1 + px2) / 2) else "#8e6a50"
                op = 0.35 + 0.4 * rnd.random()
                if tipo < 0.3:
                    g.append(f'<circle cx="{x + w / 2}" cy="{y + 7}" r="{w / 3:.1f}" fill="none" stroke="{color}" '
                             f'stroke-width="1.3" opacity="{op:.2f}"/>')
                elif tipo < 0.55:
                    g.append(f'<line x1="{x + w / 2}" y1="{y}" x2="{x + w / 2}" y2="{y + 15}" stroke="{color}" '
                             f'stroke-width="1.6" opacity="{op:.2f}"/>')
                elif tipo < 0.8:
                    g.append(f'<path d="M{x},{y + 14} L{x + w / 2},{y + 2} L{x + w},{y + 14}" fill="none" '
                             f'stroke="{color}" stroke-width="1.3" opacity="{op:.2f}"/>')
                else:
                    g.append(f'<rect x="{x}" y="{y + 4}" width="{w}" height="7" fill="none" stroke="{color}" '
                             f'stroke-width="1.2" opacity="{op:.2f}"/>')
                x += w + 4
            g.append(f'<line x1="{px1 + 3}" y1="{y + 19}" x2="{px2 - 3}" y2="{y + 19}" stroke="#000" '
                     f'stroke-width="1" opacity="0.25"/>')
        # Warm light of the doorway on the inner edge.
        g.append(f'<rect x="{min(x_in, x_in + 14 * -lado * -1) - (14 if lado < 0 else 0)}" y="330" width="14" '
                 f'height="258" fill="#ffbf6a" opacity="0.28" filter="url(#suave8)"/>')
        _ = x_out

    # Lintel over the doorway with a winged disc.
    g.append('<rect x="540" y="346" width="110" height="52" fill="url(#piedra-dintel)"/>')
    g.append('<rect x="534" y="340" width="122" height="7" fill="#8a6442"/>')
    g.append('<rect x="540" y="392" width="110" height="6" fill="#1a1420" opacity="0.7"/>')
    g.append('<circle cx="595" cy="371" r="10" fill="#e8b25e"/><circle cx="595" cy="371" r="10" fill="none" '
             'stroke="#7a4a1e" stroke-width="1.5"/>')
    for lado in (-1, 1):
        alas = []
        for i in range(5):
            x0 = 595 + lado * 12
            x1 = 595 + lado * (48 - i * 5)
            y = 364 + i * 3.2
            alas.append(f'<path d="M{x0},{y} Q{(x0 + x1) / 2},{y - 6 + i} {x1},{y + 2}" fill="none" '
                        f'stroke="#d9a05e" stroke-width="2" opacity="{0.85 - i * 0.1:.2f}"/>')
        g.append("".join(alas))

    # Braziers with their fire and the light they throw.
    for x in (470, 720):
        g.append(f'<circle cx="{x}" cy="520" r="95" fill="#ff9a3a" opacity="0.20" filter="url(#suave20)"/>')
        g.append(poligono([(x - 4, 588), (x + 4, 588), (x + 3, 540), (x - 3, 540)], "#2a1c18"))
        g.append(poligono([(x - 16, 526), (x + 16, 526), (x + 10, 542), (x - 10, 542)], "#5a3a26"))
        g.append(f'<rect x="{x - 18}" y="522" width="36" height="5" fill="#b07a46"/>')
        g.append(f'<path d="M{x - 13},523 C{x - 16},505 {x - 4},500 {x - 6},482 C{x + 2},494 {x + 6},490 '
                 f'{x + 4},474 C{x + 16},492 {x + 16},508 {x + 13},523 Z" fill="#ff8a2a" opacity="0.9"/>')
        g.append(f'<path d="M{x - 7},523 C{x - 8},510 {x - 1},506 {x},494 C{x + 5},506 {x + 9},512 {x + 7},523 Z" '
                 f'fill="#ffd978"/>')
        g.append(f'<circle cx="{x}" cy="505" r="28" fill="#ffb347" opacity="0.35" filter="url(#suave8)"/>')
        for i in range(6):
            rr = random.Random(x * 10 + i)
            g.append(f'<circle cx="{x + rr.uniform(-14, 14):.1f}" cy="{470 - rr.uniform(0, 60):.1f}" '
                     f'r="{rr.uniform(0.8, 1.6):.1f}" fill="#ffcf70" opacity="{rr.uniform(0.4, 0.9):.2f}"/>')
    return "<g>" + "".join(g) + "</g>"


# --------------------------------------------------------------------------------------------
# The hall: carved columns receding to a far door, light falling from openings above.
# --------------------------------------------------------------------------------------------
def sala():
    rnd = random.Random(4207)
    defs = []
    capas = []
    vx, vy = 688, 300  # vanishing point, at eye height
    fondo_z = 9.0      # depth of the far wall

    def suelo_y(z):
        return vy + 620 / z

    def techo_y(z):
        return vy - 1010 / z

    defs.append(desenfoque("s4", 4))
    defs.append(desenfoque("s12", 12))
    defs.append(desenfoque("s24", 24))

    # Floor and ceiling planes: the floor catches a little warm light, the ceiling stays dark.
    defs.append(lineal("suelo-plano", [(0, "#3a2a26", 1), (1, "#0d0a0e", 1)]))
    defs.append(lineal("techo-plano", [(0, "#040306", 1), (1, "#1a1218", 1)]))
    capas.append(f'<rect width="{ANCHO}" height="{vy}" fill="url(#techo-plano)"/>')
    capas.append(f'<rect y="{vy}" width="{ANCHO}" height="{ALTO - vy}" fill="url(#suelo-plano)"/>')

    # Floor joints and ceiling coffers converge on the vanishing point.
    lineas = []
    for i in range(-16, 17):
        x = vx + i * 95
        lineas.append(f'<line x1="{vx}" y1="{vy}" x2="{x}" y2="{ALTO}" stroke="#000" stroke-width="1.3" opacity="0.45"/>')
        lineas.append(f'<line x1="{vx}" y1="{vy}" x2="{vx + i * 160}" y2="0" stroke="#000" stroke-width="5" opacity="0.5"/>')
    z = 1.0
    while z < fondo_z:
        lineas.append(f'<line x1="0" y1="{suelo_y(z):.1f}" x2="{ANCHO}" y2="{suelo_y(z):.1f}" stroke="#000" '
                      f'stroke-width="1.2" opacity="0.4"/>')
        lineas.append(f'<line x1="0" y1="{techo_y(z):.1f}" x2="{ANCHO}" y2="{techo_y(z):.1f}" stroke="#000" '
                      f'stroke-width="{4 / z:.1f}" opacity="0.55"/>')
        z *= 1.28
    capas.append("<g>" + "".join(lineas) + "</g>")

    # The far wall with a tall lit door, and its light on the floor of the nave.
    ancho_fondo = 1200 / fondo_z + 40
    y1, y2 = techo_y(fondo_z), suelo_y(fondo_z)
    capas.append(f'<rect x="{vx - ancho_fondo:.1f}" y="{y1:.1f}" width="{2 * ancho_fondo:.1f}" '
                 f'height="{y2 - y1:.1f}" fill="#2c2026"/>')
    defs.append(radial("fondo-luz", [(0, "#ffcf86", 0.75), (0.35, "#c0743a", 0.3), (1, "#c0743a", 0)],
                       cx=vx, cy=y2 - 30, r=260, unidades="userSpaceOnUse"))
    capas.append(f'<rect x="{vx - 300}" y="{y1 - 60:.1f}" width="600" height="{y2 - y1 + 300:.1f}" fill="url(#fondo-luz)"/>')
    capas.append(f'<rect x="{vx - 20}" y="{y2 - 62:.1f}" width="40" height="62" fill="#ffe7b0"/>')
    capas.append(f'<path d="M{vx - 20},{y2 - 62:.1f} A20,20 0 0 1 {vx + 20},{y2 - 62:.1f} Z" fill="#ffe7b0"/>')
    capas.append(poligono([(vx - 20, y2), (vx + 20, y2), (vx + 140, ALTO), (vx - 140, ALTO)], "#ffcf86",
                          'opacity="0.10" filter="url(#s12)"'))

    # Columns: pairs at growing depth, far ones first; lit on the side facing the nave.
    defs.append(lineal("fuste", [(0, "#120e14", 1), (0.35, "#3a2a26", 1), (0.68, "#a0724a", 1),
                                 (0.86, "#e0ac72", 1), (1, "#5a4030", 1)], 0, 0, 1, 0))
    defs.append(lineal("fuste-der", [(0, "#5a4030", 1), (0.14, "#e0ac72", 1), (0.32, "#a0724a", 1),
                                     (0.65, "#3a2a26", 1), (1, "#120e14", 1)], 0, 0, 1, 0))
    columnas = []
    for z in [8.0, 6.0, 4.5, 3.4, 2.55, 1.95, 1.5]:
        escala = 1.0 / z
        ancho = 170 * escala
        sep = 1050 * escala
        y_base = suelo_y(z)
        y_top = techo_y(z)
        alto = y_base - y_top
        niebla = min(0.8, 0.09 * z)
        for lado in (-1, 1):
            x_c = vx + lado * sep
            x0 = x_c - ancho / 2
            grad = "fuste" if lado < 0 else "fuste-der"
            c = []
            cap0 = y_top + 0.13 * alto
            pie = y_base - 0.06 * alto
            c.append(f'<rect x="{x0:.1f}" y="{cap0:.1f}" width="{ancho:.1f}" height="{pie - cap0:.1f}" fill="url(#{grad})"/>')
            for f in range(1, 10):
                xf = x0 + ancho * f / 10
                c.append(f'<line x1="{xf:.1f}" y1="{cap0:.1f}" x2="{xf:.1f}" y2="{pie:.1f}" stroke="#000" '
                         f'stroke-width="{max(0.6, ancho / 80):.1f}" opacity="0.25"/>')
            # Carved bands: a row of discs between two rings, twice along the shaft.
            for frac in (0.3, 0.62):
                yb = y_top + frac * alto
                h = alto * 0.045
                c.append(f'<rect x="{x0:.1f}" y="{yb:.1f}" width="{ancho:.1f}" height="{h:.1f}" fill="#000" opacity="0.25"/>')
                c.append(f'<rect x="{x0:.1f}" y="{yb - h * 0.25:.1f}" width="{ancho:.1f}" height="{h * 0.22:.1f}" fill="#e8b478" opacity="0.35"/>')
                c.append(f'<rect x="{x0:.1f}" y="{yb + h:.1f}" width="{ancho:.1f}" height="{h * 0.22:.1f}" fill="#e8b478" opacity="0.35"/>')
                for m in range(7):
                    xm = x0 + ancho * (m + 0.5) / 7
                    c.append(f'<circle cx="{xm:.1f}" cy="{yb + h / 2:.1f}" r="{ancho / 28:.1f}" fill="#f0c080" opacity="0.5"/>')
            # Capital: a flared bell with leaves, under a square abacus; the beam above.
            bell = (f'M{x0:.1f},{cap0:.1f} C{x0 - ancho * 0.05:.1f},{y_top + 0.09 * alto:.1f} '
                    f'{x0 - ancho * 0.25:.1f},{y_top + 0.06 * alto:.1f} {x0 - ancho * 0.28:.1f},{y_top + 0.04 * alto:.1f} '
                    f'L{x0 + ancho * 1.28:.1f},{y_top + 0.04 * alto:.1f} '
                    f'C{x0 + ancho * 1.25:.1f},{y_top + 0.06 * alto:.1f} {x0 + ancho * 1.05:.1f},{y_top + 0.09 * alto:.1f} '
                    f'{x0 + ancho:.1f},{cap0:.1f} Z')
            c.append(f'<path d="{bell}" fill="url(#{grad})"/>')
            for m in range(6):
                xm = x0 - ancho * 0.2 + ancho * 1.4 * (m + 0.5) / 6
                c.append(f'<path d="M{xm - ancho / 11:.1f},{y_top + 0.045 * alto:.1f} Q{xm:.1f},{cap0 + alto * 0.01:.1f} '
                         f'{xm + ancho / 11:.1f},{y_top + 0.045 * alto:.1f}" fill="none" stroke="#f7c888" '
                         f'stroke-width="{max(0.7, ancho / 55):.1f}" opacity="0.5"/>')
            c.append(f'<rect x="{x0 - ancho * 0.32:.1f}" y="{y_top + 0.01 * alto:.1f}" width="{ancho * 1.64:.1f}" '
                     f'height="{alto * 0.03:.1f}" fill="url(#{grad})"/>')
            c.append(f'<rect x="{x0 - ancho * 0.45:.1f}" y="{y_top - 0.05 * alto:.1f}" width="{ancho * 1.9:.1f}" '
                     f'height="{alto * 0.06:.1f}" fill="#1a1216"/>')
            # Base: two plinths.
            c.append(f'<rect x="{x0 - ancho * 0.12:.1f}" y="{pie:.1f}" width="{ancho * 1.24:.1f}" height="{alto * 0.03:.1f}" fill="url(#{grad})"/>')
            c.append(f'<rect x="{x0 - ancho * 0.2:.1f}" y="{pie + alto * 0.03:.1f}" width="{ancho * 1.4:.1f}" height="{alto * 0.03:.1f}" fill="url(#{grad})"/>')
            # Haze of distance.
            c.append(f'<rect x="{x0 - ancho * 0.5:.1f}" y="{y_top - 0.05 * alto:.1f}" width="{ancho * 2:.1f}" '
                     f'height="{alto * 1.06:.1f}" fill="#1a1420" opacity="{niebla:.2f}"/>')
            columnas.append("".join(c))
    capas.append("<g>" + "".join(columnas) + "</g>")

    # Light falling from high openings on the left, slanting across the nave, with dust.
    defs.append(lineal("haz", [(0, "#ffe6b4", 0.78), (0.5, "#ffd08c", 0.26), (1, "#ffd08c", 0)]))
    haces = []
    for x_arriba, ancho, x_abajo in [(300, 150, 560), (520, 110, 760), (700, 80, 920)]:
        haces.append(poligono([(x_arriba, -40), (x_arriba + ancho, -40), (x_abajo + ancho * 1.7, ALTO),
                               (x_abajo - ancho * 0.2, ALTO)], "url(#haz)", 'filter="url(#s12)"'))
        haces.append(f'<ellipse cx="{x_abajo + ancho * 0.75:.0f}" cy="{ALTO - 80}" rx="{ancho * 1.5:.0f}" ry="24" '
                     f'fill="#ffd08c" opacity="0.16" filter="url(#s12)"/>')
        for _ in range(60):
            t = rnd.uniform(0, 0.75)
            x = x_arriba + (x_abajo - x_arriba) * t + rnd.uniform(0, ancho * (1 + 0.7 * t))
            y = -40 + (ALTO + 40) * t
            haces.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{rnd.uniform(0.5, 1.5):.1f}" fill="#fff2d0" '
                         f'opacity="{rnd.uniform(0.2, 0.6) * (1 - t):.2f}"/>')
    capas.append("<g>" + "".join(haces) + "</g>")
    capas.append('<ellipse cx="480" cy="-30" rx="330" ry="70" fill="#fff0c8" opacity="0.35" filter="url(#s24)"/>')

    # Vignette, and a darker floor where the band sits.
    defs.append(lineal("suelo", [(0, "#000", 0), (0.6, "#000", 0), (1, "#000", 0.5)]))
    capas.append(f'<rect width="{ANCHO}" height="{ALTO}" fill="url(#suelo)"/>')
    defs.append(radial("vineta-sala", [(0.5, "#000", 0), (1, "#000", 0.6)], cx=0.5, cy=0.4, r=0.8))
    capas.append(f'<rect width="{ANCHO}" height="{ALTO}" fill="url(#vineta-sala)"/>')
    return svg(ANCHO, ALTO, "".join(capas), "".join(defs))


# --------------------------------------------------------------------------------------------
# The medallion: a circular bronze emblem, two crossed blades, the brand initial over them.
# --------------------------------------------------------------------------------------------
def medallon():
    defs = [
        radial("bronce", [(0, "#ffe2a0", 1), (0.45, "#c8893e", 1), (0.8, "#8a5522", 1), (1, "#5a3312", 1)],
               cx=0.38, cy=0.3, r=0.8),
        radial("disco", [(0, "#5a3616", 1), (0.7, "#3a210c", 1), (1, "#24140a", 1)], cx=0.45, cy=0.4, r=0.7),
        lineal("hoja", [(0, "#f4f1ea", 1), (0.5, "#c9c6c0", 1), (1, "#7e7a74", 1)], 0, 0, 1, 0),
        lineal("oro", [(0, "#fff0b8", 1), (0.45, "#f0c870", 1), (1, "#b07a30", 1)], 0, 0, 0, 1),
        '<filter id="sombra" x="-20%" y="-20%" width="140%" height="140%">'
        '<feGaussianBlur in="SourceAlpha" stdDeviation="1.5"/><feOffset dy="1.5" result="b"/>'
        '<feComponentTransfer in="b" result="s"><feFuncA type="linear" slope="0.7"/></feComponentTransfer>'
        '<feMerge><feMergeNode in="s"/><feMergeNode in="SourceGraphic"/></feMerge></filter>',
    ]
    c = []
    c.append('<circle cx="64" cy="64" r="62" fill="#2a1708"/>')
    c.append('<circle cx="64" cy="64" r="60" fill="url(#bronce)"/>')
    # Beaded ring.
    for i in range(36):
        a = 2 * math.pi * i / 36
        c.append(f'<circle cx="{64 + 53.5 * math.cos(a):.2f}" cy="{64 + 53.5 * math.sin(a):.2f}" r="1.9" '
                 f'fill="#ffe6a8" opacity="0.85"/>')
        c.append(f'<circle cx="{64 + 53.5 * math.cos(a) + 0.6:.2f}" cy="{64 + 53.5 * math.sin(a) + 0.8:.2f}" '
                 f'r="1.9" fill="#4a2a10" opacity="0.5"/>')
    c.append('<circle cx="64" cy="64" r="48" fill="url(#disco)" stroke="#f0c870" stroke-width="2"/>')
    c.append('<circle cx="64" cy="64" r="44.5" fill="none" stroke="#1a0e05" stroke-width="1.2" opacity="0.8"/>')

    # Two blades crossing behind the initial: points up, hilts down.
    def espada(angulo):
        e = []
        e.append('<polygon points="-4.4,-43 0,-52 4.4,-43 4.4,22 -4.4,22" fill="url(#hoja)" stroke="#2a2a2a" stroke-width="0.9"/>')
        e.append('<line x1="0" y1="-47" x2="0" y2="20" stroke="#ffffff" stroke-width="0.8" opacity="0.7"/>')
        e.append('<rect x="-11" y="22" width="22" height="4.5" rx="1.5" fill="url(#oro)" stroke="#4a2a0c" stroke-width="0.9"/>')
        e.append('<rect x="-2.4" y="26.5" width="4.8" height="11" fill="#5a3414" stroke="#2a1506" stroke-width="0.7"/>')
        e.append('<circle cx="0" cy="40" r="3.4" fill="url(#oro)" stroke="#4a2a0c" stroke-width="0.8"/>')
        return f'<g transform="translate(64 64) rotate({angulo})">' + "".join(e) + "</g>"
    c.append(f'<g filter="url(#sombra)">{espada(-38)}{espada(38)}</g>')

    # The initial V, a chiselled roman capital with serifs.
    v = ("M35,36 L58,36 L58,40.5 L54.2,40.5 L66,75 L77.2,40.5 L73,40.5 L73,36 L93,36 L93,40.5 "
         "L89,40.5 L68.5,95 L61.5,95 L40,40.5 L35,40.5 Z")
    c.append(f'<path d="{v}" fill="url(#oro)" stroke="#3a1f08" stroke-width="2.2" stroke-linejoin="round" '
             f'filter="url(#sombra)"/>')
    c.append('<path d="M43,40.5 L64,91" stroke="#fff6d0" stroke-width="1" opacity="0.6"/>')
    return svg(128, 128, "".join(c), "".join(defs))


def ejecutar(*orden):
    subprocess.run(orden, check=True)


def icono(ruta_svg, tmp):
    """The Windows icon: the medallion drawn at each size rather than scaled from one."""
    tamanos = (16, 20, 24, 32, 40, 48, 64, 128, 256)
    pngs = []
    for t in tamanos:
        png = os.path.join(tmp, f"icono-{t}.png")
        ejecutar("rsvg-convert", "-w", str(t), "-h", str(t), "-o", png, ruta_svg)
        pngs.append(png)
    ejecutar("convert", *pngs, "-strip", os.path.join(RAIZ, "vk-installer", "windows", "vk-installer.ico"))


def main():
    guardar_svg = None
    if len(sys.argv) == 3 and sys.argv[1] == "--svg":
        guardar_svg = sys.argv[2]
    elif len(sys.argv) != 1:
        sys.exit(__doc__)
    for herramienta in ("rsvg-convert", "convert"):
        if shutil.which(herramienta) is None:
            sys.exit(f"needs {herramienta} (librsvg2-bin, imagemagick)")
    destino = os.path.join(RAIZ, "ui", "img")
    os.makedirs(destino, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for nombre, dibujo in (("fondo-puerta", puerta), ("fondo-sala", sala), ("medallon", medallon)):
            ruta_svg = os.path.join(tmp, nombre + ".svg")
            with open(ruta_svg, "w", encoding="utf-8") as f:
                f.write(dibujo())
            if guardar_svg:
                os.makedirs(guardar_svg, exist_ok=True)
                shutil.copy(ruta_svg, guardar_svg)
            png = os.path.join(tmp, nombre + ".png")
            ejecutar("rsvg-convert", "-o", png, ruta_svg)
            if nombre == "medallon":
                ejecutar("convert", png, "-define", "png:color-type=6", "-strip",
                         os.path.join(destino, "medallon.png"))
                icono(ruta_svg, tmp)
            else:
                # A fixed seed keeps the grain, and so the file, the same on every run.
                ejecutar("convert", png, "-seed", "5", "-attenuate", "0.2", "+noise", "Gaussian",
                         "-strip", "-sampling-factor", "4:2:0", "-quality", "86", "-interlace", "JPEG",
                         os.path.join(destino, nombre + ".jpg"))
    print("ui/img: fondo-puerta.jpg, fondo-sala.jpg, medallon.png; vk-installer/windows/vk-installer.ico")


if __name__ == "__main__":
    main()
