"""Charts of the benchmarks, drawn from their JSON results as SVG.

Usage:
    python docs/charts.py bench RESULTS.json [--out docs/bench]
    python docs/charts.py quality RESULTS.json [--chart docs/img/quality.svg] [--page docs/choosing.md]

bench: RESULTS.json is what `bench/compare.py --json` writes (`make bench` does both steps). One
chart per section, docs/bench/<section>.svg: for every case of the section, one bar per library,
megabytes of input per second with every chunk's content read (slivr), or the call (peers, which
return Python strings); a log scale when the figures span more than a factor of 20. Each chart
names the machine and the date of the run. docs/bench/README.md lists the charts.

quality: RESULTS.json is a list of rows of bench/quality.py, each an object with "label", "unit",
"size", "iou", "recall", "precision", "mean_chars" and "time_ms" (percentages 0-100), or an object
{"date": ..., "machine": {...}, "rows": [...]}. Draws IoU and recall against the mean chunk length
and writes the table of figures into the page between its two markers (see QUALITY_BEGIN); rows
with an "embedding" object (model, iou, recall) add its two figures as columns of the table.

Output is deterministic: the same results give byte-identical files.
"""
from __future__ import annotations

import argparse
import datetime
import json
import math
import os
import platform
import re
import sys
from collections import OrderedDict
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

import svgkit  # noqa: E402
from svgkit import SANS, STRONG  # noqa: E402

HERE = Path(__file__).resolve().parent
MB = 1_000_000
SLIVR, SLIVR_BEFORE, PEER = STRONG[0], "#9ecae1", STRONG[1]
QUALITY_BEGIN = "<!-- quality table: written by docs/charts.py quality -->"
QUALITY_END = "<!-- end of quality table -->"


# ---------------------------------------------------------------------------------------------
# Machine and date


def this_machine() -> dict[str, Any]:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            cpu = next((ln.split(":", 1)[1].strip() for ln in f if ln.startswith("model name")), cpu)
    except OSError:
        pass
    return {"cpu": cpu, "cores": os.cpu_count()}


def measured_on(date: str, machine: dict[str, Any]) -> str:
    cores = machine.get("cores")
    return f"Measured {date} on {machine.get('cpu', 'an unknown processor')}" + (f", {cores} cores" if cores else "")


# ---------------------------------------------------------------------------------------------
# Axes


def log_ticks(low: float, high: float) -> list[float]:
    """1, 2, 5 times powers of ten covering [low, high]."""
    ticks = []
    for exp in range(math.floor(math.log10(low)) - 1, math.ceil(math.log10(high)) + 1):
        for m in (1, 2, 5):
            v = m * 10.0 ** exp
            if low <= v <= high:
                ticks.append(v)
    return ticks


def linear_ticks(high: float, count: int = 5) -> list[float]:
    raw = high / count
    step = 10 ** math.floor(math.log10(raw))
    step *= next(m for m in (1, 2, 2.5, 5, 10) if m * step >= raw)
    return [i * step for i in range(int(high / step) + 1)]


def figure(v: float) -> str:
    """A figure with three significant digits at most, without exponent."""
    if v >= 100:
        return f"{v:,.0f}"
    if v >= 10:
        return f"{v:.1f}".rstrip("0").rstrip(".")
    if v >= 1:
        return f"{v:.2f}".rstrip("0").rstrip(".")
    return f"{v:.3g}"


class Scale:
    """Maps values to x pixels between x0 and x1, on a log scale or from zero."""

    def __init__(self, values: list[float], x0: float, x1: float, log: bool | None = None) -> None:
        low, high = min(values), max(values)
        self.log = (high / low > 20) if log is None else log
        self.x0, self.x1 = x0, x1
        if self.log:
            steps = log_ticks(10 ** math.floor(math.log10(low)), 10 ** math.ceil(math.log10(high)))
            self.low = max(t for t in steps if t <= low)
            self.high = min(t for t in steps if t >= high)
            self.ticks = log_ticks(self.low, self.high)
        else:
            self.ticks = linear_ticks(high * 1.05)
            self.low, self.high = 0.0, self.ticks[-1] if self.ticks[-1] >= high else high

    def __call__(self, v: float) -> float:
        if self.log:
            f = (math.log10(v) - math.log10(self.low)) / (math.log10(self.high) - math.log10(self.low))
        else:
            f = (v - self.low) / (self.high - self.low)
        return self.x0 + f * (self.x1 - self.x0)


# ---------------------------------------------------------------------------------------------
# bench/compare.py results


# Sections whose figure is not megabytes per second: the PDF readers, whose chunks are pages.
PER_CHUNK = {"pdf": "pages"}


def throughput(row: dict[str, Any]) -> float | None:
    """MB of input per second, or chunks per second for the sections of PER_CHUNK."""
    seconds = row["seconds"].get("content") or row["seconds"].get("call")
    if row["failed"] or not seconds or not row["bytes"]:
        return None
    return (row["chunks"] if row["section"] in PER_CHUNK else row["bytes"] / MB) / seconds


def bench_chart(title: str, rows: list[dict[str, Any]], caption: str) -> str:
    cases: OrderedDict[str, list[dict[str, Any]]] = OrderedDict()
    for row in rows:
        cases.setdefault(f"{row['case']}  ({row['bytes'] / MB:.1f} MB)", []).append(row)
    values = [v for row in rows if (v := throughput(row)) is not None]
    unit = PER_CHUNK.get(rows[0]["section"], "MB of input")
    unit = unit[0].upper() + unit[1:]
    label_w, bar_x, width = 410, 430, 1000
    scale = Scale(values or [1.0], bar_x, width - 90)
    bar_h, gap = 16, 4
    body: list[str] = [
        svgkit.text(16, 24, title, font_family=SANS, font_size=15, font_weight="bold", fill="#212529"),
        svgkit.text(16, 42, caption, font_family=SANS, font_size=12, fill="#495057"),
        svgkit.text(16, 58, f"{unit} per second, every chunk's content read (slivr) or the call (peers); "
                    "longer is faster" + ("; log scale" if scale.log else ""), font_family=SANS, font_size=12,
                    fill="#495057"),
    ]
    top = 84
    y = top
    for case, members in cases.items():
        y += 18
        body.append(svgkit.text(16, y, case, font_family=SANS, font_size=13, font_weight="bold", fill="#212529"))
        y += 6
        for row in members:
            label = row["label"] if len(row["label"]) <= 62 else row["label"][:61] + "…"
            body.append(svgkit.text(label_w, y + bar_h - 4, label, font_family=SANS, font_size=12, fill="#212529",
                                    text_anchor="end"))
            v = throughput(row)
            if v is None:
                reason = row["failed"] or "no figure"
                body.append(svgkit.text(bar_x + 4, y + bar_h - 4, reason[:90], font_family=SANS, font_size=11,
                                        fill="#868e96", font_style="italic"))
            else:
                colour = PEER if row["peer"] else SLIVR_BEFORE if row["build"] == "before" else SLIVR
                seconds = row["seconds"].get("content") or row["seconds"]["call"]
                tip = f"{row['label']}: {figure(v)} {PER_CHUNK.get(row['section'], 'MB')}/s, {seconds:.4g} s, {row['chunks']} chunks, " \
                      f"median of {row['rounds']} rounds" + (f"; {row['note']}" if row["note"] else "")
                x1 = max(scale(v), bar_x + 1)
                body.append(f"<g>{svgkit.title(tip)}"
                            + svgkit.rect(bar_x, y, x1 - bar_x, bar_h, fill=colour) + "</g>")
                body.append(svgkit.text(x1 + 4, y + bar_h - 4, figure(v), font_family=SANS, font_size=11,
                                        fill="#212529"))
            y += bar_h + gap
    bottom = y + 6
    for t in scale.ticks:
        x = scale(t)
        body.insert(3, svgkit.line(x, top - 8, x, bottom, stroke="#dee2e6", stroke_width=1))
        body.append(svgkit.text(x, top - 12, figure(t), font_family=SANS, font_size=10, fill="#868e96",
                                text_anchor="middle"))
    y = bottom + 22
    keys = [(SLIVR, "slivr", any(not r["peer"] and r["build"] != "before" for r in rows)),
            (SLIVR_BEFORE, "slivr, baseline build", any(r["build"] == "before" for r in rows)),
            (PEER, "peer library or plain Python", any(r["peer"] for r in rows))]
    for i, (colour, name) in enumerate((c, n) for c, n, shown in keys if shown):
        x = 16 + i * 220
        body.append(svgkit.rect(x, y - 10, 12, 12, fill=colour))
        body.append(svgkit.text(x + 18, y, name, font_family=SANS, font_size=12, fill="#212529"))
    return svgkit.document(width, y + 16, body, title)


def bench_command(results: Path, out: Path) -> list[Path]:
    data = json.loads(results.read_text(encoding="utf-8"))
    caption = measured_on(data["date"], data["machine"]) + ", a machine shared with other work: figures move by 10-20%"
    if data.get("quick"):
        caption += "; --quick run (small inputs): a smoke test, not figures to quote"
    sections: OrderedDict[str, list[dict[str, Any]]] = OrderedDict()
    for row in data["rows"]:
        sections.setdefault(row["section"], []).append(row)
    written = []
    uncharted = [name for name in data["sections"] if name not in sections]
    lines = ["# Benchmark charts", "",
             f"Drawn by `docs/charts.py bench` from a run of `bench/compare.py --json` (`make bench`). "
             f"{caption}. Python {data['machine'].get('python', '')}.", "",
             "Each bar is megabytes of UTF-8 input (10^6 bytes) per second, pages per second for the PDF readers: for slivr "
             "the call with every chunk's content read, for the peers the call, which returns Python strings; "
             "the median over rounds in which all rows of a case take turns. Hover over a bar for its time, "
             "chunk count and rounds. The scaling lines and summaries of the sections are in the printed "
             "output only" + (f", as are the sections with no table in this run: {', '.join(uncharted)}" if uncharted else "")
             + ".", ""]
    for name, rows in sections.items():
        path = out / f"{name}.svg"
        svgkit.write(path, bench_chart(rows[0]["section_title"], rows, caption))
        written.append(path)
        lines += [f"## {rows[0]['section_title']}", "", f"![{name}]({name}.svg)", ""]
    index = out / "README.md"
    text = "\n".join(lines)
    if not index.exists() or index.read_text(encoding="utf-8") != text:
        index.write_text(text, encoding="utf-8")
    return written + [index]


# ---------------------------------------------------------------------------------------------
# bench/quality.py results


def series_name(label: str) -> str:
    """The chunker without its arguments: one line of the chart for every size."""
    return re.sub(r"\(.*\)", "", label).strip()


def size_text(row: dict[str, Any]) -> str:
    unit = row["unit"][:-1] if row["size"] == 1 and row["unit"].endswith("s") else row["unit"]
    return f"{row['size']} {unit}"


def quality_rows(data: Any) -> tuple[list[dict[str, Any]], str]:
    if isinstance(data, dict):
        return data["rows"], measured_on(data["date"], data["machine"])
    return data, ""


def quality_chart(rows: list[dict[str, Any]], caption: str) -> str:
    names = list(OrderedDict.fromkeys(series_name(r["label"]) for r in rows))
    colour = {name: STRONG[i % len(STRONG)] for i, name in enumerate(names)}
    panel_w, panel_h, left, top = 420, 300, 60, 92
    sizes = [r["mean_chars"] for r in rows]
    width = left + 2 * panel_w + 60 + 20
    body: list[str] = [
        svgkit.text(16, 24, "Retrieval quality against chunk length (bench/quality.py, top 5 chunks by BM25)",
                    font_family=SANS, font_size=15, font_weight="bold", fill="#212529"),
        svgkit.text(16, 42, caption, font_family=SANS, font_size=12, fill="#495057"),
        svgkit.text(16, 58, "x: mean chunk length in characters (log scale); filled markers: budgets in characters "
                    "or bytes, joined by size; hollow: 256 tokens", font_family=SANS, font_size=12, fill="#495057"),
    ]
    for p, metric in enumerate(("iou", "recall")):
        x0 = left + p * (panel_w + 60)
        xs = Scale([min(sizes) * 0.9, max(sizes) * 1.1], x0, x0 + panel_w, log=True)
        xs.low, xs.high = min(sizes) * 0.85, max(sizes) * 1.15
        xs.ticks = [t for t in (50, 100, 200, 300, 500, 1000, 2000, 3000) if xs.low <= t <= xs.high]
        values = [r[metric] for r in rows]
        y_low = max(0.0, 10 * math.floor(min(values) / 10 - 0.2))
        y_high = min(100.0, 10 * math.ceil(max(values) / 10 + 0.2))

        def y_of(v: float) -> float:
            return top + panel_h - (v - y_low) / (y_high - y_low) * panel_h

        body.append(svgkit.text(x0, top - 10, {"iou": "IoU %", "recall": "recall %"}[metric], font_family=SANS,
                                font_size=13, font_weight="bold", fill="#212529"))
        body.append(svgkit.rect(x0, top, panel_w, panel_h, fill="none", stroke="#adb5bd"))
        step = 5 if y_high - y_low <= 40 else 10
        v = y_low
        while v <= y_high + 1e-9:
            body.append(svgkit.line(x0, y_of(v), x0 + panel_w, y_of(v), stroke="#e9ecef"))
            body.append(svgkit.text(x0 - 6, y_of(v) + 4, f"{v:.0f}", font_family=SANS, font_size=10, fill="#868e96",
                                    text_anchor="end"))
            v += step
        for t in xs.ticks:
            body.append(svgkit.line(xs(t), top, xs(t), top + panel_h, stroke="#e9ecef"))
            body.append(svgkit.text(xs(t), top + panel_h + 16, f"{t}", font_family=SANS, font_size=10, fill="#868e96",
                                    text_anchor="middle"))
        body.append(svgkit.text(x0 + panel_w / 2, top + panel_h + 32, "mean chunk length (characters)",
                                font_family=SANS, font_size=11, fill="#495057", text_anchor="middle"))
        for name in reversed(names):     # the first rows (slivr's) drawn last, on top
            members = [r for r in rows if series_name(r["label"]) == name]
            joined = sorted((r for r in members if r["unit"] != "tokens"), key=lambda r: r["mean_chars"])
            dash = None if name.startswith("slivr") else "5 3"
            if len(joined) > 1:
                points = " ".join(f"{svgkit.num(xs(r['mean_chars']))},{svgkit.num(y_of(r[metric]))}" for r in joined)
                body.append(f'<polyline points="{points}" fill="none" stroke="{colour[name]}" stroke-width="2"'
                            + (f' stroke-dasharray="{dash}"' if dash else "") + "/>")
            for r in members:
                hollow = r["unit"] == "tokens"
                tip = (f"{r['label']}, {r['size']} {r['unit']}: IoU {r['iou']:.1f}, recall {r['recall']:.1f}, "
                       f"precision {r['precision']:.1f}, mean {r['mean_chars']:.0f} characters")
                body.append(f"<g>{svgkit.title(tip)}<circle cx=\"{svgkit.num(xs(r['mean_chars']))}\" "
                            f"cy=\"{svgkit.num(y_of(r[metric]))}\" r=\"4\" fill=\"{'#ffffff' if hollow else colour[name]}\" "
                            f"stroke=\"{colour[name]}\" stroke-width=\"2\"/></g>")
    y = top + panel_h + 58
    for i, name in enumerate(names):
        x = 16 + (i % 3) * 300
        if i and i % 3 == 0:
            y += 20
        dash = None if name.startswith("slivr") else "5 3"
        body.append(svgkit.line(x, y - 4, x + 24, y - 4, stroke=colour[name], stroke_width=2, stroke_dasharray=dash))
        body.append(svgkit.text(x + 30, y, name, font_family=SANS, font_size=12, fill="#212529"))
    return svgkit.document(width, y + 16, body, "Retrieval quality against chunk length")


def quality_table(rows: list[dict[str, Any]], caption: str) -> str:
    models = list(OrderedDict.fromkeys(r["embedding"]["model"] for r in rows if r.get("embedding")))
    head = "| size | chunker | IoU % | recall % | precision % | mean chunk (characters) | time (ms) |"
    rule = "|---|---|---:|---:|---:|---:|---:|"
    if models:
        head += f" IoU % ({', '.join(models)}) | recall % ({', '.join(models)}) |"
        rule += "---:|---:|"
    lines = [f"{caption}; a machine shared with other work, so times move by 10-20 %." if caption else "", "",
             head, rule]
    for row in rows:
        line = (f"| {size_text(row)} | {row['label']} | {row['iou']:.1f} | {row['recall']:.1f} | {row['precision']:.1f} | "
                f"{row['mean_chars']:.0f} | {row['time_ms']:.1f} |")
        if models:
            embedded = row.get("embedding")
            line += f" {embedded['iou']:.1f} | {embedded['recall']:.1f} |" if embedded else " | |"
        lines.append(line)
    return "\n".join(lines).strip("\n")


def quality_command(results: Path, chart: Path, page: Path | None) -> list[Path]:
    rows, caption = quality_rows(json.loads(results.read_text(encoding="utf-8")))
    if not caption:
        stamp = datetime.date.fromtimestamp(results.stat().st_mtime).isoformat()
        caption = measured_on(stamp, this_machine())
    svgkit.write(chart, quality_chart(rows, caption))
    written = [chart]
    if page is not None:
        text = page.read_text(encoding="utf-8")
        start, end = text.index(QUALITY_BEGIN) + len(QUALITY_BEGIN), text.index(QUALITY_END)
        new = text[:start] + "\n" + quality_table(rows, caption) + "\n" + text[end:]
        if new != text:
            page.write_text(new, encoding="utf-8")
        written.append(page)
    return written


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    bench = commands.add_parser("bench", help="charts of bench/compare.py --json")
    bench.add_argument("results", type=Path)
    bench.add_argument("--out", type=Path, default=HERE / "bench")
    quality = commands.add_parser("quality", help="chart and table of bench/quality.py results")
    quality.add_argument("results", type=Path)
    quality.add_argument("--chart", type=Path, default=HERE / "img" / "quality.svg")
    quality.add_argument("--page", type=Path, default=HERE / "choosing.md",
                         help="the page whose table to rewrite ('-' for none)")
    args = parser.parse_args(argv)
    if args.command == "bench":
        written = bench_command(args.results, args.out)
    else:
        written = quality_command(args.results, args.chart, None if str(args.page) == "-" else args.page)
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
