"""PDF text extraction, page by page: slivr against pypdf, pdfminer.six and pypdfium2's Python API.

pypdfium2 drives the same engine as slivr (PDFium), so that row measures the cost of the binding;
pypdf and pdfminer.six are pure-Python readers with their own layout analysis. Each library
produces the text of every page of the file; the "chunks/s" column counts pages.
"""
from __future__ import annotations

from pathlib import Path

import slivr
from harness import CORPUS

TITLE = "PDF loading, pages per second (the chunks/s column counts pages)"


def pypdfium2_pages(path: str) -> list[str]:
    import pypdfium2 as pdfium

    pdf = pdfium.PdfDocument(path)
    try:
        texts = []
        for i in range(len(pdf)):
            page = pdf[i]
            textpage = page.get_textpage()
            texts.append(textpage.get_text_range())
            textpage.close()
            page.close()
        return texts
    finally:
        pdf.close()


def pypdf_pages(path: str) -> list[str]:
    from pypdf import PdfReader

    return [page.extract_text() for page in PdfReader(path).pages]


def pdfminer_pages(path: str) -> list[str]:
    from pdfminer.high_level import extract_pages
    from pdfminer.layout import LTTextContainer

    return ["".join(el.get_text() for el in layout if isinstance(el, LTTextContainer))
            for layout in extract_pages(path)]


PEERS = [
    # (label, function, module to check, repeats)
    ("pypdfium2 (Python API, same engine)", pypdfium2_pages, "pypdfium2", 5),
    ("pypdf", pypdf_pages, "pypdf", 3),
    ("pdfminer.six", pdfminer_pages, "pdfminer", 1),
]


def run(bench) -> None:
    folder = CORPUS / "pdf"
    files = sorted(folder.glob("*.pdf")) if folder.is_dir() else []
    if not files:
        print("  no PDFs in the corpus: skipped")
        return
    rates: dict[str, list[float]] = {}
    total_pages = 0
    for file in files:
        path = str(file)
        pages = len(slivr.load_pdf_pages(path))
        total_pages += pages
        bench.case(f"{file.name}: {pages} pages", path, size_bytes=file.stat().st_size)
        bench.slivr("slivr load_pdf_pages", lambda m: m.load_pdf_pages)
        bench.slivr("slivr PDFLoader.load_pages_from_bytes", lambda m: m.PDFLoader().load_pages_from_bytes,
                    prepare=lambda m, p: Path(p).read_bytes())
        for label, fn, module, _ in PEERS:
            try:
                __import__(module)
            except ImportError:
                bench.peer(label, None)
                continue
            bench.peer(label, fn)
        rows = bench.measure(3 if bench.quick else 5)
        for label, row in rows.items():
            if not row.failed:
                rates.setdefault(label, []).append(row.median("content"))

    print(f"\n  all files together ({total_pages} pages): pages per second (contents read) and ratio to slivr")
    reference = next(label for label in rates if label.startswith("slivr load_pdf_pages"))
    slivr_total = sum(rates[reference])
    for label, times in rates.items():
        if len(times) != len(files):
            continue
        total = sum(times)
        print(f"    {label:<52} {total_pages / total:>9.0f} pages/s   slivr is {total / slivr_total:>6.2f}x faster")
