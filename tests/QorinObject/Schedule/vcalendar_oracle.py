#!/usr/bin/env python3
"""Independent readers and writers of vCalendar 1.0 text for the schedule's
vCalendar tests.

  read FILE     parses a written text with a reader of its own (quopri for
                QUOTED-PRINTABLE values, the cp932 codec for Shift_JIS) and,
                when available, with vobject; prints one line per value:
                "<reader> <NAME> <hex of the Shift_JIS value>", attendees as
                "<reader> ATTENDEE <hex name> <hex mail>", and the property
                names in order as "order <NAME>..."
  make KIND     prints (as hex) a text made here for the reader tests and
                the value it carries.
"""
import codecs
import quopri
import sys


def logical_lines(data):
    """Lines of CR LF text; a QUOTED-PRINTABLE line ending in '=' goes on
    in the next line (a soft break)."""
    physical = data.split(b"\r\n")
    if physical and physical[-1] == b"":
        physical.pop()
    out = []
    i = 0
    while i < len(physical):
        line = physical[i]
        while (b"QUOTED-PRINTABLE" in line.upper() and line.endswith(b"=")
               and i + 1 < len(physical)):
            i += 1
            line = line + b"\r\n" + physical[i]
        out.append(line)
        i += 1
    return out


def parse_own(data):
    props = {}
    attendees = []
    raw_lines = []
    for line in logical_lines(data):
        head, _, value = line.partition(b":")
        parts = head.split(b";")
        name = parts[0].upper().decode("ascii")
        params = {}
        for p in parts[1:]:
            k, _, v = p.partition(b"=")
            params[k.upper().decode("ascii")] = v
        if params.get("ENCODING", b"").upper() == b"QUOTED-PRINTABLE":
            value = quopri.decodestring(value)
        text = codecs.decode(value, "cp932")
        raw_lines.append(name)
        if name == "ATTENDEE":
            cn = params.get("CN", b"")
            if cn.startswith(b'"') and cn.endswith(b'"'):
                cn = cn[1:-1].replace(b'""', b'"')
            attendees.append({"name": codecs.decode(cn, "cp932"),
                              "mail": text[7:] if text.upper().startswith("MAILTO:") else ""})
        else:
            props[name] = text
            if "VALUE" in params:
                props[name + ";VALUE"] = params["VALUE"].decode("ascii")
    props["ATTENDEES"] = attendees
    return props, raw_lines


def parse_vobject(data):
    try:
        import vobject
    except ImportError:
        return None
    # vobject is strict about date-time values: the single space the format
    # writes before the line end is stripped for it (and only for it).
    text = codecs.decode(data, "cp932").replace(" \r\n", "\r\n")
    # vobject decodes quoted-printable values as UTF-8 unless a CHARSET
    # parameter says otherwise; the format's texts are Shift_JIS.
    text = text.replace(";ENCODING=QUOTED-PRINTABLE:", ";CHARSET=cp932;ENCODING=QUOTED-PRINTABLE:")
    cal = vobject.readOne(text, allowQP=True)
    event = cal.vevent
    out = {}
    for name in ("summary", "description", "class", "dtstart", "dtend"):
        if name in event.contents:
            line = event.contents[name][0]
            value = line.value
            if isinstance(value, bytes):
                value = codecs.decode(value, "cp932")
            if hasattr(value, "strftime"):
                value = value.strftime("%Y%m%dT%H%M%S") if hasattr(value, "hour") \
                    else value.strftime("%Y%m%d")
            out[name.upper()] = str(value)
    out["ATTENDEES"] = [line.params.get("CN", [""])[0]
                        for line in event.contents.get("attendee", [])]
    return out


def hx(text):
    return codecs.encode(text, "cp932").hex()


def make(kind):
    sjis = "会議室".encode("cp932")
    if kind == "softbreaks":
        memo = ("x" * 40 + " ").encode("ascii") * 6 + sjis
        # quopri writes LF line ends and soft breaks "=\n": the reader must
        # take LF as a line end.
        body = quopri.encodestring(memo, quotetabs=True).replace(b"\n", b"\r\n")
        return (b"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
                b"DESCRIPTION;ENCODING=QUOTED-PRINTABLE:" + body.rstrip(b"\r\n") + b"\r\n"
                b"SUMMARY:plain " + sjis + b"\r\n"
                b"END:VEVENT\r\nEND:VCALENDAR\r\n"), memo
    if kind == "perline":
        return (b"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
                b"SUMMARY;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:" +
                quopri.encodestring(sjis, quotetabs=True).strip() + b"\r\n"
                b"DESCRIPTION;ENCODING=BASE64:" + codecs.encode(sjis, "base64").strip() + b"\r\n"
                b"X-VK-EVENT;ENCODING=7bit:a=20b\r\n"
                b"END:VEVENT\r\nEND:VCALENDAR\r\n"), sjis
    raise SystemExit("unknown kind " + kind)


def main():
    if sys.argv[1] == "read":
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        own, lines = parse_own(data)
        print("order " + " ".join(lines))
        for reader, props in (("own", own), ("vobject", parse_vobject(data))):
            if props is None:
                continue
            for name, value in props.items():
                if name == "ATTENDEES":
                    for a in value:
                        if isinstance(a, str):
                            a = {"name": a, "mail": ""}
                        print(reader, "ATTENDEE", hx(a["name"]) or "-", hx(a["mail"]) or "-")
                else:
                    print(reader, name, hx(value) or "-")
    elif sys.argv[1] == "make":
        text, expected = make(sys.argv[2])
        print(text.hex())
        print(expected.hex())


if __name__ == "__main__":
    main()
