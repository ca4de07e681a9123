"""Load untrusted PDFs in a child process with a memory cap and a time limit.

    from safe_pdf import PdfLoadAbandoned, SafePdfLoader

    with SafePdfLoader(memory_mb=1024, seconds=60) as loader:
        try:
            pages = loader.load_pdf_pages(path)  # as slivr.load_pdf_pages(path)
        except ValueError as error:  # a parse error, or PdfLoadAbandoned
            print(path, error)

The loader is the one `slivr corpus` and `slivr chunk` read PDFs with (slivr/_safe_pdf.py, where
its workings are described); this file gives it a name to import from the examples.
"""
from slivr._safe_pdf import PdfLoadAbandoned, SafePdfLoader

__all__ = ["PdfLoadAbandoned", "SafePdfLoader"]
