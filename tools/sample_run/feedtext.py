"""The replayed feed as the program receives it, the name the program gives its aircraft, and outside text
written as the program's log quotes it."""

# Datagram fields, counted after the replay's time offset.
F_HEXID, F_CALLSIGN, F_TYPE, F_REGISTRATION = 1, 9, 10, 11
NULL = b"null"
MAX_CALLSIGN_BYTES = 8  # a longer callsign names no aircraft


def gf_feedRows(data):
    """(offset, datagram fields as bytes) of each datagram line of a feed's bytes. A line ends at LF alone, as the
    replay reads it (a CR right before the LF belongs to the line end); a CR, U+0085 or any other byte inside a
    line is the datagram's. Comments, blank lines and lines without an offset are passed over."""
    rows = []
    for raw in data.split(b"\n"):
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        if not raw.strip() or raw.startswith(b"#"):
            continue
        head, sep, rest = raw.partition(b",")
        try:
            offset = float(head)
        except ValueError:
            continue
        if sep:
            rows.append((offset, rest.split(b",")))
    return rows


def lf_isControl(ch):
    """A C0 control, DEL or a C1 control (U+0080..U+009F): a terminal obeys each."""
    return ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0


def gf_holdsControl(field):
    return any(lf_isControl(ch) for ch in field.decode("utf-8", "surrogateescape"))


def lf_isUtf8(field):
    try:
        field.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def lf_names(field):
    return bool(field) and field != NULL and not gf_holdsControl(field) and lf_isUtf8(field)


def gf_programName(callsign, registration):
    """The name the program gives an aircraft of these fields (bytes), the simulator's ATC ID: its callsign, or
    its registration where the program takes no callsign (none, "null", one holding an '@' or a control
    character, one that is not UTF-8, or one longer than MAX_CALLSIGN_BYTES); None where neither names it."""
    if lf_names(callsign) and b"@" not in callsign and len(callsign) <= MAX_CALLSIGN_BYTES:
        return callsign
    return registration if lf_names(registration) else None


def gf_quote(text):
    """Outside text (bytes, or a str as JSON gives it) as the log quotes it: each byte of a control character or of
    invalid UTF-8 as \\xNN and a backslash doubled, so that it acts on no terminal and its bytes can be read back."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogatepass")
    out = []
    for ch in text.decode("utf-8", "surrogateescape"):
        if ch == "\\":
            out.append("\\\\")
        elif 0xDC80 <= ord(ch) <= 0xDCFF:  # an invalid byte, as surrogateescape keeps it
            out.append(f"\\x{ord(ch) - 0xDC00:02X}")
        elif lf_isControl(ch):
            out.append("".join(f"\\x{b:02X}" for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return "".join(out)
