#!/usr/bin/env python3
"""Writes data/sample/docs/Manual.pdf, the short manual of the sample program folder, from the text below.

Plain PDF 1.4 with the standard Helvetica font and no dates, so the same text always gives the same bytes.
Usage: make_manual.py [OUTPUT]
"""

import os
import sys

TITLE = "Tarvelon - short manual"

# Each entry is one paragraph; "# " starts a heading.
TEXT = [
    "# What it does",
    "Tarvelon plays live air traffic from the RealTraffic client back in the flight simulator, 30 seconds "
    "late, as AI aircraft that fly, land, taxi, park at real stands, push back and take off. Each aircraft "
    "gets a livery matched from the installed AI packages, and static aircraft fill the nearest airport "
    "from what the live aircraft taught the program about its stands.",
    "# Before the first start",
    "Run Tarvelon from its own program folder, which must hold the docs folder. At its first start Tarvelon "
    "makes the folders input, output and airports there and downloads the reference files (dbase.enc, "
    "airports.enc, AIG-regcodes.enc) into input; the version check keeps them current at every start. They "
    "are encrypted: the data key, 64 hex digits in the file datakey, opens them. The key file and the settings, "
    "parameters.xml, live in the Tarvelon folder of your application data, which Tarvelon makes at its first "
    "start.",
    "# A run",
    "At start the program checks its folder and data, scans the liveries and add-on airports when asked, "
    "waits for the simulator to run a flight and for RealTraffic to connect, and then plays the traffic. "
    "The status line shows what it is doing; the counts show the live and static aircraft.",
    "# Settings in the window",
    'Each setting is named as the window labels it, with its unit. "Radius" (nautical miles): how far around '
    'you live traffic is shown, unless "Auto radius" chooses it. "Max fit" (hours): how far back from now the '
    'learned use of a stand may lie for a static aircraft to be parked there. "Scan for liveries" and "Scan for '
    'addon airports": scan again at the next start. "Destination": a four-letter airport code whose stands are '
    'filled at arrival. "Range" (nautical miles) and "Height above gnd" (feet): how near to a park airport and '
    'how low above the ground you must be in the air for its stands to be filled.',
    "# Ending",
    "Close the window, or close the simulator: Tarvelon removes its aircraft, saves what it learned about "
    "the stands and ends. A change of settings or a lost connection restarts the run after a short "
    "countdown.",
    "# Log",
    "Log.txt in the program folder records every run. Lines that begin with Error name a fault; keep the "
    "log when you report one.",
]

PAGE_W, PAGE_H = 595, 842
MARGIN = 60
BODY_SIZE, HEAD_SIZE, TITLE_SIZE = 11, 14, 20
LEADING = 1.35
# Helvetica averages about half its size per character; the lines stay well inside the margins.
CHARS_PER_LINE = 88


def lf_wrap(text, width):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    if line:
        lines.append(line)
    return lines


def lf_escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def lf_pages():
    """Content streams, one per page: lines of (font size, text) laid out top to bottom."""
    pages, ops, y = [], [], PAGE_H - MARGIN

    def put(size, text, gap_before=0.0):
        nonlocal ops, y
        y -= gap_before + size * LEADING
        if y < MARGIN:
            pages.append(ops)
            ops, y = [], PAGE_H - MARGIN - size * LEADING
        ops.append(f"BT /F1 {size} Tf {MARGIN} {y:.1f} Td ({lf_escape(text)}) Tj ET")

    put(TITLE_SIZE, TITLE)
    for paragraph in TEXT:
        if paragraph.startswith("# "):
            put(HEAD_SIZE, paragraph[2:], gap_before=HEAD_SIZE * 0.6)
            continue
        for line in lf_wrap(paragraph, CHARS_PER_LINE):
            put(BODY_SIZE, line)
    pages.append(ops)
    return ["\n".join(p).encode("latin-1") for p in pages]


def gf_manualPdf():
    streams = lf_pages()
    count = len(streams)
    # Objects: 1 catalog, 2 pages, 3 font, then per page its page object and its content stream.
    page_ids = [4 + 2 * i for i in range(count)]
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        f"<< /Type /Pages /Kids [{' '.join(f'{p} 0 R' for p in page_ids)}] /Count {count} >>".encode(),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    for pid, stream in zip(page_ids, streams):
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {PAGE_W} {PAGE_H}] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {pid + 1} 0 R >>".encode())
        objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    target = argv[0] if argv else os.path.join(repo, "data", "sample", "docs", "Manual.pdf")
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "wb") as f:
        f.write(gf_manualPdf())
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
