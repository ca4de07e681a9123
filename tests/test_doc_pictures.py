"""The scripts that draw the docs' pictures and charts, and the links of the docs.

docs/pictures.py (how each chunker cuts a sample) and docs/charts.py (bench/compare.py and
bench/quality.py results) run as scripts on tiny inputs and must write well-formed SVG that shows
what they were given; every relative link and image of the pages must exist."""
from __future__ import annotations

import importlib.util
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

import slivr
from slivr import extra

ROOT = Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs"
SVG = "{http://www.w3.org/2000/svg}"


def load(name: str, path: Path):
    found = importlib.util.spec_from_file_location(name, path)
    module = sys.modules[name] = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


pictures = load("docs_pictures", DOCS / "pictures.py")
harness = load("bench_harness", ROOT / "bench" / "harness.py")


def run(script: str, *args: str, cwd: Path) -> str:
    """Runs a docs/ script with this slivr on the path (from another folder, as a user would)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(Path(slivr.__file__).resolve().parents[1]),
                                                       os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, str(DOCS / script), *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def svg_root(path: Path) -> ET.Element:
    root = ET.parse(path).getroot()
    assert root.tag == f"{SVG}svg" and float(root.get("width")) > 0 and float(root.get("height")) > 0
    return root


def tooltips(root: ET.Element) -> list[str]:
    return [t.text for t in root.iter(f"{SVG}title")]


SAMPLE = ("# Notes\n\nRivers carve valleys. Glaciers widen them, and wind polishes the rock.\n\n"
          "- one item\n- another item\n\n    x = carve(valley)\n\nThe end comes slowly. " * 3)


def test_pictures_show_every_chunk_span_and_repeat_byte_for_byte(tmp_path):
    (tmp_path / "sample.txt").write_text(SAMPLE, encoding="utf-8")
    for out in ("a", "b"):
        run("pictures.py", "--sample", "sample.txt", "--out", out, cwd=tmp_path)
    drawn = {p.name: p for p in (tmp_path / "a").glob("*.svg")}
    assert set(drawn) == {f"cut-{p.name}.svg" for p in pictures.pictures()}
    for picture in pictures.pictures():
        path = drawn[f"cut-{picture.name}.svg"]
        assert path.read_bytes() == (tmp_path / "b" / path.name).read_bytes()
        chunks = extra.Positioned(picture.make()).chunk(SAMPLE)
        expected = [f"chunk {k + 1}: characters {c.metadata['start_index']} to {c.metadata['end_index']} "
                    f"({c.metadata['end_index'] - c.metadata['start_index']})" for k, c in enumerate(chunks)]
        root = svg_root(path)
        assert [t for t in tooltips(root) if t.startswith("chunk ")] == expected, path.name
        # Every character of the sample is on the picture, row by row.
        rows = "".join(t.text or "" for t in root.iter(f"{SVG}text") if t.get("font-size") == "13")
        assert re.sub(r"\s", "", rows) == re.sub(r"\s", "", SAMPLE), path.name


@pytest.mark.parametrize("text, columns", [
    ("short line\n\nnext paragraph\n", 78),
    ("word " * 40, 20),
    ("x" * 50 + " tail", 20),
])
def test_wrapping_keeps_every_character_in_order_within_the_width(text, columns):
    rows = pictures.wrap(text, columns)
    assert rows[0][0] == 0 and rows[-1][1] == len(text)
    assert all(a[1] == b[0] for a, b in zip(rows, rows[1:]))
    assert all(len(text[a:b].rstrip("\n")) <= columns for a, b in rows)


def test_lanes_never_put_chunks_that_share_a_row_side_by_side_in_one_lane():
    ranges = [(0, 3), (2, 5), (4, 6), (6, 8), (0, 8)]
    lanes = pictures.lanes(ranges)
    for i, (a0, a1) in enumerate(ranges):
        for j in range(i + 1, len(ranges)):
            b0, b1 = ranges[j]
            if a0 <= b1 and b0 <= a1:
                assert lanes[i] != lanes[j]


def test_the_checked_in_pictures_are_what_the_script_draws(tmp_path):
    run("pictures.py", "--out", str(tmp_path), cwd=tmp_path)
    for path in sorted(tmp_path.glob("*.svg")):
        assert path.read_bytes() == (DOCS / "img" / path.name).read_bytes(), \
            f"docs/img/{path.name} is out of date: PYTHONPATH=build/dev/pkg python docs/pictures.py"


def test_the_sample_shown_on_the_page_is_the_one_drawn():
    page = (DOCS / "choosing.md").read_text(encoding="utf-8")
    shown = re.search(r"^````text\n(.*?)^````$", page, re.M | re.S)
    assert shown and shown.group(1) == pictures.PROSE


def bench_results(tmp_path: Path) -> Path:
    """A tiny run of the real harness: one case, a slivr row, a peer and a missing peer, as compare.py saves it."""
    bench = harness.Bench(quick=True)
    bench.section, bench.section_title = "tiny", "A tiny section"
    bench.case("prose", "Rivers carve valleys. Glaciers widen them. " * 200)
    bench.slivr("slivr RecursiveChunker(100, 20)", lambda m: m.RecursiveChunker(100, 20).chunk)
    bench.peer("python slicing", lambda t: [t[i:i + 100] for i in range(0, len(t), 80)])
    bench.peer("absent peer", None)
    bench.measure(rounds=1)
    path = tmp_path / "results.json"
    bench.write_json(path, ["tiny"])
    return path


def test_bench_charts_draw_a_bar_for_every_row_measured(tmp_path, capsys):
    results = bench_results(tmp_path)
    data = json.loads(results.read_text())
    assert data["machine"]["cores"] == os.cpu_count() and data["quick"] is True
    rows = {r["label"]: r for r in data["rows"]}
    assert set(rows) == {"slivr RecursiveChunker(100, 20)", "python slicing", "absent peer"}
    ours = rows["slivr RecursiveChunker(100, 20)"]
    assert set(ours["seconds"]) == {"call", "content", "metadata"}
    assert (ours["peer"], ours["build"], ours["key"], ours["reads"]) == (False, "", ours["label"], True)
    assert set(rows["python slicing"]["seconds"]) == {"call"} and rows["python slicing"]["peer"]
    assert rows["absent peer"]["failed"] == "not installed"

    run("charts.py", "bench", str(results), "--out", "out", cwd=tmp_path)
    root = svg_root(tmp_path / "out" / "tiny.svg")
    bars = [t for t in tooltips(root) if " MB/s, " in t]
    assert sorted(t.split(":")[0] for t in bars) == ["python slicing", "slivr RecursiveChunker(100, 20)"]
    texts = " ".join(t.text or "" for t in root.iter(f"{SVG}text"))
    assert data["machine"]["cpu"] in texts and data["date"] in texts and "not installed" in texts
    assert "![tiny](tiny.svg)" in (tmp_path / "out" / "README.md").read_text()


def test_quality_chart_and_table_hold_every_row(tmp_path):
    rows = [{"label": label, "unit": unit, "size": size, "iou": iou, "recall": recall, "precision": precision,
             "mean_chars": mean, "time_ms": 12.5}
            for label, unit, size, iou, recall, precision, mean in [
                ("slivr BalancedChunker", "characters", 200, 20.0, 40.0, 22.0, 180.0),
                ("slivr BalancedChunker", "characters", 400, 18.0, 55.0, 19.0, 360.0),
                ("slivr BalancedChunker", "tokens", 256, 15.0, 62.0, 16.0, 900.0),
                ("slivr SentenceChunker(3, 0)", "sentences", 3, 17.0, 50.0, 18.0, 340.0),
                ("semchunk", "characters", 200, 19.0, 39.0, 21.0, 170.0)]]
    # A second ranking, where it was run, adds its columns; rows without it leave them empty.
    rows[0]["embedding"] = {"model": "some-model", "iou": 21.25, "recall": 41.0, "precision": 23.0}
    (tmp_path / "rows.json").write_text(json.dumps(rows))
    page = tmp_path / "page.md"
    page.write_text(f"# Page\n\n{pictures_markers()}\n\nafter\n")
    run("charts.py", "quality", "rows.json", "--chart", "q.svg", "--page", "page.md", cwd=tmp_path)
    root = svg_root(tmp_path / "q.svg")
    points = [t for t in tooltips(root) if "IoU" in t and "recall" in t]
    assert len(points) == 2 * len(rows)     # one marker per row in each panel
    table = [ln for ln in page.read_text().splitlines() if ln.startswith("| ") and "chunker" not in ln]
    assert [ln.split(" | ")[1] for ln in table] == [r["label"] for r in rows]
    assert "IoU % (some-model)" in page.read_text()
    assert table[0].endswith("| 21.2 | 41.0 |") and table[1].endswith("| | |")
    assert page.read_text().endswith("after\n")


def pictures_markers() -> str:
    charts = load("docs_charts", DOCS / "charts.py")
    return f"{charts.QUALITY_BEGIN}\nold table\n{charts.QUALITY_END}"


LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)|<img[^>]*\ssrc=\"([^\"]+)\"")
PAGES = [ROOT / "README.md", *sorted(DOCS.glob("*.md")), *sorted(DOCS.glob("*/*.md"))]


def prose(page: Path) -> str:
    """The page without its fenced blocks (code may hold anything that looks like a link)."""
    return re.sub(r"^(`{3,}).*?^\1", "", page.read_text(encoding="utf-8"), flags=re.M | re.S)


def anchors(page: Path) -> set[str]:
    """The anchors GitHub gives the page's headings: lower case, punctuation dropped, blanks as "-"."""
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
            for h in re.findall(r"^#{1,6} (.*)$", prose(page), re.M)}


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_relative_links_images_and_anchors_exist(page):
    missing = []
    for target in (a or b for a, b in LINK.findall(prose(page))):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (page.parent / path) if path else page
        if not linked.exists():
            missing.append(target)
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            missing.append(target)
    assert not missing, f"{page.relative_to(ROOT)} links to what does not exist: {missing}"
