"""A few helpers to write SVG by hand, shared by docs/pictures.py and docs/charts.py.

Everything is written as text with fixed number formats, so the same input always gives the same
bytes. No plotting library: an SVG is a list of elements, and these are the elements we use.
"""
from __future__ import annotations

from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

MONO = "DejaVu Sans Mono, Menlo, Consolas, monospace"
SANS = "DejaVu Sans, Helvetica, Arial, sans-serif"

# Chunk colours: light enough to read black text on, far enough apart that neighbours differ.
FILLS = ("#ffd8a8", "#a5d8ff", "#b2f2bb", "#eebefa", "#ffec99", "#99e9f2")
# Strong colours for bars and lines (Okabe-Ito, readable by colour-blind readers).
STRONG = ("#0072b2", "#e69f00", "#009e73", "#cc79a7", "#56b4e9", "#d55e00", "#f0e442", "#000000")


def num(x: float) -> str:
    """A coordinate: at most two decimals, no trailing zeros, never "-0"."""
    text = f"{x:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def attrs(**kw: object) -> str:
    parts = []
    for key, value in kw.items():
        if value is None:
            continue
        name = key.rstrip("_").replace("_", "-")
        text = num(value) if isinstance(value, float) else str(value)
        parts.append(f"{name}={quoteattr(text)}")
    return " ".join(parts)


def rect(x: float, y: float, w: float, h: float, **kw: object) -> str:
    return f"<rect {attrs(x=float(x), y=float(y), width=float(w), height=float(h), **kw)}/>"


def line(x1: float, y1: float, x2: float, y2: float, **kw: object) -> str:
    return f"<line {attrs(x1=float(x1), y1=float(y1), x2=float(x2), y2=float(y2), **kw)}/>"


def text(x: float, y: float, content: str, **kw: object) -> str:
    return f"<text {attrs(x=float(x), y=float(y), **kw)}>{escape(content)}</text>"


def title(content: str) -> str:
    """A tooltip for the element it is placed in."""
    return f"<title>{escape(content)}</title>"


def document(width: float, height: float, body: list[str], label: str) -> str:
    head = (f'<svg xmlns="http://www.w3.org/2000/svg" {attrs(width=float(width), height=float(height))} '
            f'viewBox="0 0 {num(width)} {num(height)}" role="img" {attrs(aria_label=label)}>')
    return "\n".join([head, title(label), rect(0, 0, width, height, fill="#ffffff"), *body, "</svg>"]) + "\n"


def write(path: Path, svg: str) -> bool:
    """Writes `svg` to `path` unless it already holds exactly that; returns whether it changed."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text(encoding="utf-8") == svg:
        return False
    path.write_text(svg, encoding="utf-8")
    return True
