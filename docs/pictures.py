"""Draws how each chunker cuts a sample text: the pictures of docs/choosing.md (docs/img/cut-*.svg).

Usage: PYTHONPATH=build/dev/pkg python docs/pictures.py [--out DIR] [--sample FILE] [--only NAME ...]

Every chunker runs through `slivr.extra.Positioned`, whose "start_index"/"end_index" give each
chunk's span of the source in str indexes (for chunkers that join units, from the first unit's
start to the last unit's end; for ContextualChunker the body, without its context line). The
picture shows the text wrapped in monospace rows with each chunk's span on a coloured background;
where chunks overlap, the background is split into one band per chunk. A lane on the left holds one
bar per chunk over the rows it spans, so overlapping chunks stand side by side.

The prose chunkers share one sample (a short Markdown guide with a heading, a list and a code line);
CodeChunker, HtmlChunker and JsonChunker have a small sample of their own format. --sample FILE
gives all of them the text of FILE instead. Output is deterministic: the same build and sample
give byte-identical files, and a file is only rewritten when it changes.
"""
from __future__ import annotations

import argparse
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))

import svgkit  # noqa: E402
from svgkit import FILLS, MONO, SANS  # noqa: E402

HERE = Path(__file__).resolve().parent

PROSE = """# Caring for a sourdough starter

A starter is a living culture of wild yeast and bacteria. It needs flour, water and a warm kitchen. Fed every day, it doubles in a few hours; Dr. Lee keeps hers at 24 °C.

Before baking, check three things:
- the starter has doubled since its last feeding,
- it smells sour but not of acetone,
- a spoonful of it floats in water.

## Feeding

Discard all but 50 g, then add 50 g of flour and 50 g of water. Stir well, cover loosely and wait. A cold kitchen slows the yeast down, so feed it less often in winter.

To scale a recipe, multiply every amount by the same factor:

    flour_g = round(500 * factor)

## Storing

Between bakes, keep the starter in the fridge and feed it once a week. After two weeks without food it turns grey and runny, and two feedings at room temperature usually bring it back.
"""

CODE = '''"""Feeding schedule for a sourdough starter."""
import datetime


class Starter:
    def __init__(self, grams: int) -> None:
        self.grams = grams
        self.fed = datetime.date.today()

    def feed(self, flour: int, water: int) -> None:
        self.grams = 50 + flour + water
        self.fed = datetime.date.today()


def scale(recipe: dict[str, int], factor: float) -> dict[str, int]:
    """Every amount multiplied by the same factor."""
    return {name: round(grams * factor) for name, grams in recipe.items()}


def hydration(flour: int, water: int) -> float:
    return 100 * water / flour
'''

HTML = """<html><head><title>Starter care</title></head>
<body>
<h1>Caring for a sourdough starter</h1>
<p>A starter is a living culture of wild yeast and bacteria. Feed it every day.</p>
<ul>
  <li>It has doubled since its last feeding.</li>
  <li>It smells sour but not of acetone.</li>
</ul>
<h2>Feeding</h2>
<p>Discard all but 50 g, then add 50 g of flour and 50 g of water.</p>
<table><tr><td>flour</td><td>50 g</td></tr><tr><td>water</td><td>50 g</td></tr></table>
<h2>Storing</h2>
<p>Keep it in the fridge between bakes and feed it once a week.</p>
</body></html>
"""

JSON = """{
  "name": "sourdough starter",
  "feeding": {"flour_g": 50, "water_g": 50, "every_hours": 24},
  "checks": ["doubled since feeding", "smells sour, not of acetone", "a spoonful floats"],
  "recipes": [
    {"title": "country loaf", "flour_g": 500, "water_g": 375, "starter_g": 100},
    {"title": "pizza dough", "flour_g": 1000, "water_g": 650, "starter_g": 150},
    {"title": "pancakes", "flour_g": 200, "milk_g": 250, "starter_g": 200}
  ]
}
"""

SAMPLES = {"prose": PROSE, "code": CODE, "html": HTML, "json": JSON}


@dataclass
class Picture:
    name: str                       # the file is cut-<name>.svg
    call: str                       # the constructor call, as shown in the picture's title
    make: Callable[[], Any]
    sample: str = "prose"
    note: str = ""


def pictures() -> list[Picture]:
    import slivr
    from slivr import extra

    s = slivr
    return [
        Picture("character", "CharacterChunker(chunk_size=300, overlap=60)", lambda: s.CharacterChunker(300, 60),
                note="windows of 300 characters, each starting 240 after the last"),
        Picture("recursive", "RecursiveChunker(chunk_size=300, overlap=60)", lambda: s.RecursiveChunker(300, 60),
                note="paragraphs, then lines, then blanks; at most 300 bytes, up to 60 carried over"),
        Picture("word", "WordChunker(chunk_size=40, overlap=8)", lambda: s.WordChunker(40, 8),
                note="40 words a chunk, 8 shared with the next; words joined by one blank"),
        Picture("sentence", "SentenceChunker(sentences_per_chunk=3, overlap=1)", lambda: s.SentenceChunker(3, 1),
                note="3 sentences a chunk, 1 shared with the next"),
        Picture("paragraph", "ParagraphChunker(paragraphs_per_chunk=2, overlap=0)",
                lambda: s.ParagraphChunker(2, 0), note="2 paragraphs (text between blank lines) a chunk"),
        Picture("token", "TokenChunker(chunk_size=64, overlap=12)", lambda: s.TokenChunker(64, 12),
                note="64 cl100k_base tokens a chunk, 12 shared with the next"),
        Picture("markdown", "MarkdownChunker(chunk_size=400, overlap=60)", lambda: s.MarkdownChunker(400, 60),
                note="one chunk per section; sections over 400 bytes cut further"),
        Picture("code", 'CodeChunker("python", chunk_size=300, overlap=40)',
                lambda: s.CodeChunker("python", 300, 40), sample="code",
                note="its own sample: Python source, cut before declarations"),
        Picture("html", "HtmlChunker(chunk_size=200, overlap=30)", lambda: s.HtmlChunker(200, 30), sample="html",
                note="its own sample: an HTML page, cut before block-level tags"),
        Picture("json", "JsonChunker(max_size=200)", lambda: s.JsonChunker(200), sample="json",
                note="its own sample: a JSON object, cut into members and runs of elements"),
        Picture("hierarchical", "HierarchicalChunker(parent_size=600, parent_overlap=60, child_size=200, "
                "child_overlap=20)", lambda: s.HierarchicalChunker(600, 60, 200, 20),
                note="parents of 600 bytes and their children of 200: every child lies inside its parent"),
        Picture("semantic", "SemanticChunker(percentile=70, min_size=100, max_size=400)",
                lambda: s.SemanticChunker(70.0, 100, 400),
                note="whole sentences, cut where neighbours share few words"),
        Picture("contextual", "ContextualChunker(chunk_size=300, overlap=60)", lambda: s.ContextualChunker(300, 60),
                note="recursive chunks; each content also starts with a context line (not shown)"),
        Picture("query-aware", 'QueryAwareChunker("feed the starter flour", hotspot_sentences=2, '
                "hotspot_overlap=1, context_sentences=4)",
                lambda: s.QueryAwareChunker("feed the starter flour", 2, 1, 4),
                note="short overlapping windows around relevant sentences, longer ones elsewhere"),
        Picture("proposition", "PropositionChunker(propositions_per_chunk=3, overlap=0)",
                lambda: s.PropositionChunker(3, 0),
                note="3 propositions a chunk; contents are rewritten, spans run first to last source sentence"),
        Picture("agentic", "AgenticChunker(min_chars=150, max_chars=500)", lambda: s.AgenticChunker(150, 500),
                note="sentences grouped until 500 bytes, a transition or a change of vocabulary"),
        Picture("balanced", 'extra.BalancedChunker(300, length="characters")',
                lambda: extra.BalancedChunker(300, length="characters"),
                note="cuts only what does not fit, at the strongest boundary, into near-equal chunks"),
        Picture("recursive-tokens", 'extra.RecursiveChunker(80, 0, length="cl100k_base")',
                lambda: extra.RecursiveChunker(80, 0, length="cl100k_base"),
                note="the recursive splitter with a budget of 80 cl100k_base tokens"),
    ]


def spans(chunker: Any, text: str) -> list[tuple[int, int]]:
    """(start, end) of every chunk, in str indexes, in the chunker's order."""
    from slivr import extra

    return [(d.metadata["start_index"], d.metadata["end_index"]) for d in extra.Positioned(chunker).chunk(text)]


# ---------------------------------------------------------------------------------------------
# Layout

COLUMNS = 78            # characters a row
CHAR_W = 7.83           # advance of a 13 px monospace character (DejaVu Sans Mono: 0.602 em)
ROW_H = 19
FONT = 13
LANE_W = 8
MARGIN = 16


def wrap(text: str, columns: int = COLUMNS) -> list[tuple[int, int]]:
    """Rows as (start, end) str indexes. A row ends at a newline (which it holds as a last cell)
    or after the last blank that keeps it within `columns`; a word longer than a row is cut."""
    rows = []
    start = 0
    while start < len(text):
        newline = text.find("\n", start)
        stop = len(text) if newline < 0 else newline
        while stop - start > columns:
            cut = text.rfind(" ", start, start + columns)
            end = cut + 1 if cut > start else start + columns
            rows.append((start, end))
            start = end
        rows.append((start, stop + 1 if newline >= 0 else stop))
        start = stop + 1
    return rows


def lanes(row_ranges: list[tuple[int, int]]) -> list[int]:
    """A lane for each chunk (given as first and last row) such that chunks sharing a row never share
    a lane: each takes the lowest lane where it meets no chunk placed before it."""
    placed: list[list[tuple[int, int]]] = []
    out = []
    for first, last in row_ranges:
        lane = next((k for k, taken in enumerate(placed) if all(b < first or last < a for a, b in taken)),
                    len(placed))
        if lane == len(placed):
            placed.append([])
        placed[lane].append((first, last))
        out.append(lane)
    return out


def row_of(rows: list[tuple[int, int]], index: int) -> int:
    for r, (start, end) in enumerate(rows):
        if start <= index < end:
            return r
    return len(rows) - 1


def title_lines(call: str, columns: int) -> list[str]:
    """The constructor call in lines of at most `columns` characters, broken after ", "."""
    lines = [""]
    for part in call.split(", "):
        piece = part if not lines[-1] else ", " + part
        if lines[-1] and len(lines[-1]) + len(piece) > columns:
            lines[-1] += ","
            lines.append("    " + part)
        else:
            lines[-1] += piece
    return lines


def draw(picture_title: str, note: str, text: str, chunk_spans: list[tuple[int, int]]) -> str:
    rows = wrap(text)
    ranges = [(row_of(rows, a), row_of(rows, max(a, b - 1))) for a, b in chunk_spans]
    lane_of = lanes(ranges)
    n_lanes = max(lane_of, default=0) + 1
    text_x = MARGIN + n_lanes * LANE_W + 10
    width = max(text_x + COLUMNS * CHAR_W + MARGIN, 640)
    heading = title_lines(picture_title, int((width - 2 * MARGIN) / 8.5))
    top = 58 + 18 * (len(heading) - 1)
    body: list[str] = [
        '<defs><pattern id="overlap" width="5" height="5" patternUnits="userSpaceOnUse" '
        'patternTransform="rotate(45)"><rect width="1.2" height="5" fill="#343a40" fill-opacity="0.35"/>'
        "</pattern></defs>",
        *(svgkit.text(MARGIN, 24 + 18 * i, part, font_family=MONO, font_size=14, font_weight="bold", fill="#212529")
          for i, part in enumerate(heading)),
        svgkit.text(MARGIN, top - 14, note, font_family=SANS, font_size=12, fill="#495057"),
    ]

    # Backgrounds: per row, runs of characters covered by the same chunks; one band per chunk, and
    # hatching over the characters that more than one chunk holds.
    hatched: list[str] = []
    for r, (start, end) in enumerate(rows):
        y = top + r * ROW_H
        run_start, run_cover = start, None
        for i in range(start, end + 1):
            cover = tuple(k for k, (a, b) in enumerate(chunk_spans) if a <= i < b) if i < end else None
            if cover != run_cover:
                if run_cover:
                    band = ROW_H / len(run_cover)
                    for j, k in enumerate(run_cover):
                        body.append(svgkit.rect(text_x + (run_start - start) * CHAR_W, y + j * band,
                                                (i - run_start) * CHAR_W, band, fill=FILLS[k % len(FILLS)]))
                    if len(run_cover) > 1:
                        hatched.append(svgkit.rect(text_x + (run_start - start) * CHAR_W, y,
                                                   (i - run_start) * CHAR_W, ROW_H, fill="url(#overlap)"))
                run_start, run_cover = i, cover
    body += hatched
    # The lane bars, one per chunk, with the chunk's number and span as a tooltip.
    for k, ((a, b), (first, last), lane) in enumerate(zip(chunk_spans, ranges, lane_of)):
        bar_x = MARGIN + lane * LANE_W
        y0, y1 = top + first * ROW_H + 1, top + (last + 1) * ROW_H - 1
        body.append(f"<g>{svgkit.title(f'chunk {k + 1}: characters {a} to {b} ({b - a})')}"
                    + svgkit.rect(bar_x, y0, LANE_W - 2, y1 - y0, fill=FILLS[k % len(FILLS)], stroke="#495057",
                                  stroke_width=0.8) + "</g>")
    # The text, one element per row; textLength keeps every font on the grid of the backgrounds.
    for r, (start, end) in enumerate(rows):
        content = text[start:end].rstrip("\n")
        if not content:
            continue
        y = top + r * ROW_H + ROW_H - 5
        body.append(f'<text x="{svgkit.num(text_x)}" y="{svgkit.num(y)}" xml:space="preserve" '
                    f'font-family="{MONO}" font-size="{FONT}" fill="#212529" '
                    f'textLength="{svgkit.num(len(content) * CHAR_W)}" lengthAdjust="spacingAndGlyphs">'
                    f"{svgkit.escape(content)}</text>")

    # Legend: count and sizes, then one swatch per chunk with its span's length.
    y = top + len(rows) * ROW_H + 22
    sizes = [b - a for a, b in chunk_spans]
    summary = (f"{len(sizes)} chunks of a text of {len(text)} characters; chunk spans: min {min(sizes, default=0)}, "
               f"max {max(sizes, default=0)}, mean {sum(sizes) / max(1, len(sizes)):.0f} characters")
    body.append(svgkit.text(MARGIN, y, summary, font_family=SANS, font_size=12, fill="#212529"))
    y += 10
    x: float = MARGIN
    if hatched:
        body.append(svgkit.rect(x, y + 4, 22, 12, fill=FILLS[0]))
        body.append(svgkit.rect(x, y + 10, 22, 6, fill=FILLS[1]))
        body.append(svgkit.rect(x, y + 4, 22, 12, fill="url(#overlap)", stroke="#495057", stroke_width=0.8))
        body.append(svgkit.text(x + 28, y + 15, "in two chunks (overlap)", font_family=SANS, font_size=11,
                                fill="#212529"))
        x += 28 + 23 * 6.5 + 14
    for k, size in enumerate(sizes):
        label = f"{k + 1}: {size}"
        w = 14 + len(label) * 7 + 12
        if x + w > width - MARGIN:
            x, y = MARGIN, y + 20
        body.append(svgkit.rect(x, y + 4, 10, 12, fill=FILLS[k % len(FILLS)], stroke="#495057", stroke_width=0.8))
        body.append(svgkit.text(x + 14, y + 15, label, font_family=SANS, font_size=11, fill="#212529"))
        x += w
    height = y + 28
    return svgkit.document(width, height, body, f"{picture_title}: {len(sizes)} chunks of the sample")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=HERE / "img", help="folder of the pictures (docs/img)")
    parser.add_argument("--sample", type=Path, help="chunk this file's text with every chunker instead")
    parser.add_argument("--only", nargs="*", help="names of the pictures to draw (cut-NAME.svg)")
    args = parser.parse_args(argv)
    samples = dict(SAMPLES)
    if args.sample:
        samples = dict.fromkeys(SAMPLES, args.sample.read_text(encoding="utf-8"))
    for picture in pictures():
        if args.only and picture.name not in args.only:
            continue
        text = samples[picture.sample]
        svg = draw(picture.call, picture.note, text, spans(picture.make(), text))
        path = args.out / f"cut-{picture.name}.svg"
        print(f"{path}: {'written' if svgkit.write(path, svg) else 'unchanged'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
