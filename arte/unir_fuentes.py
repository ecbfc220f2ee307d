#!/usr/bin/env python3
"""Joins the per-alphabet pieces of one variable font back into one TrueType file.

The font packages of the npm registry ship each variable font cut into pieces by alphabet
("latin", "latin-ext", ...) as WOFF2. All pieces come from the same master font and keep its
glyph names, so a glyph that appears in two pieces is the same glyph. The first piece is the
base: it keeps its layout tables (kerning, ligatures); the glyphs that only the later pieces
hold are added with their outlines, metrics, variations and character mappings. Their
advance-width variations then come from the glyph variations themselves (HVAR is dropped).

    unir_fuentes.py salida.ttf base.woff2 extra.woff2 [...]
"""
import sys

from fontTools.ttLib import TTFont


def iguales(a, b, nombre):
    ga, gb = a["glyf"][nombre], b["glyf"][nombre]
    ga.expand(a["glyf"]), gb.expand(b["glyf"])
    return (ga.isComposite() == gb.isComposite() and
            a["hmtx"][nombre] == b["hmtx"][nombre] and
            (ga.isComposite() or ga.numberOfContours == gb.numberOfContours))


def unir(salida, base_ruta, extras):
    # Keep the source's time stamp so that running again gives the same bytes.
    base = TTFont(base_ruta, recalcTimestamp=False)
    orden = list(base.getGlyphOrder())
    conocidos = set(orden)
    mapa = dict(base.getBestCmap())
    for ruta in extras:
        extra = TTFont(ruta)
        if extra["head"].unitsPerEm != base["head"].unitsPerEm:
            sys.exit(f"{ruta}: units per em differ from the base piece")
        if "fvar" in base and [a.axisTag for a in base["fvar"].axes] != [
                a.axisTag for a in extra["fvar"].axes]:
            sys.exit(f"{ruta}: variation axes differ from the base piece")
        for nombre in extra.getGlyphOrder():
            if nombre in conocidos:
                if not iguales(base, extra, nombre):
                    sys.exit(f"{ruta}: glyph {nombre} differs between pieces")
                continue
            conocidos.add(nombre)
            orden.append(nombre)
            base["glyf"].glyphs[nombre] = extra["glyf"][nombre]
            base["hmtx"].metrics[nombre] = extra["hmtx"][nombre]
            if "gvar" in base:
                base["gvar"].variations[nombre] = extra["gvar"].variations.get(nombre, [])
        for cp, nombre in extra.getBestCmap().items():
            mapa.setdefault(cp, nombre)

    base["glyf"].glyphOrder = orden
    base.setGlyphOrder(orden)
    if "HVAR" in base:
        del base["HVAR"]
    for tabla in base["cmap"].tables:
        if tabla.isUnicode():
            if tabla.format == 4:
                tabla.cmap = {cp: g for cp, g in mapa.items() if cp <= 0xFFFF}
            else:
                tabla.cmap = dict(mapa)
    if not any(t.format == 12 for t in base["cmap"].tables) and max(mapa) > 0xFFFF:
        sys.exit("characters beyond the basic plane need a format 12 table")
    base["maxp"].numGlyphs = len(orden)
    base["OS/2"].recalcUnicodeRanges(base)
    base.flavor = None
    base.save(salida)
    print(f"{salida}: {len(orden)} glyphs, {len(mapa)} characters")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    unir(sys.argv[1], sys.argv[2], sys.argv[3:])
