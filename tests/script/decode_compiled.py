#!/usr/bin/env python3
"""Independent decoder of compiled template files (".vesks"), written from
the file format's tables alone (not from the C++ writer).

File: 12-byte header {u32 magic 6109, u32 file length, i32 template time},
then sub records (type 5), then exactly one body record (type 3, kind 0)
that ends the file. Every record starts on a multiple of 4.
Record header: i32 size (own padding excluded), u16 type, u16 padding.
  0 text, 2 embed, 4 include: 8-byte header, one string record
  1 line: u16 statement kind, u16 expression flag; tokens record, then an
    expression record (type 9) when the flag is set
  3 flow, 5 sub: u16 child count, byte kind, byte lead flag; the lead
    record when the flag is set, then the children
  6 string: i32 length + 1, text, NUL, padding (size = length + 13)
  7 tokens: u16 expression flag, u16 word count; one string per word
  8 operand, 9 node: expression records (decode_eval_records.py)

Usage: decode_compiled.py FILE...  -- prints the tree of each file and "--";
exits 1 with a message on any inconsistency.
"""
import struct
import sys


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def header(data, at, end):
    need(at % 4 == 0, "record at %d not aligned to 4" % at)
    need(end - at >= 8, "record truncated at %d" % at)
    size, rtype, pad = struct.unpack_from("<iHH", data, at)
    need(size >= 8 and at + size <= end, "record at %d size %d runs past its owner" % (at, size))
    return size, rtype, pad


def string(data, at, end):
    size, rtype, pad = header(data, at, end)
    need(rtype == 6, "type %d where a string belongs at %d" % (rtype, at))
    (lenfield,) = struct.unpack_from("<i", data, at + 8)
    need(lenfield >= 1 and size == lenfield + 12, "string size %d, length %d" % (size, lenfield))
    need(pad == (4 - size % 4) % 4, "string padding %d for size %d" % (pad, size))
    need(at + size + pad <= end, "string padding past its owner at %d" % at)
    text = data[at + 12:at + 12 + lenfield]
    need(text[-1] == 0, "string without its NUL at %d" % at)
    return size + pad, text[:-1].decode("latin-1")


def holder(data, at, size, hsize):
    used, text = string(data, at + hsize, at + size)
    need(hsize + used == size, "holder record size %d, string %d" % (size, used))
    return text


def tokens(data, at, end):
    size, rtype, pad = header(data, at, end)
    need(rtype == 7 and pad == 0, "type %d where tokens belong at %d" % (rtype, at))
    flag, count = struct.unpack_from("<HH", data, at + 8)
    pos, words = at + 12, []
    while pos < at + size:
        used, text = string(data, pos, at + size)
        words.append(text)
        pos += used
    need(pos == at + size and len(words) == count, "tokens count %d, words %d" % (count, len(words)))
    return size, flag, words


def expression(data, at, end, depth=0):
    size, rtype, pad = header(data, at, end)
    need(pad == 0, "padding on an expression record")
    if rtype == 8:
        holder(data, at, size, 12)
        return size
    need(rtype == 9 and size >= 16, "type %d where an expression belongs at %d" % (rtype, at))
    (count,) = struct.unpack_from("<H", data, at + 10)
    pos, seen = at + 16, 0
    while pos < at + size:
        pos += expression(data, pos, at + size, depth + 1)
        seen += 1
    need(pos == at + size and seen == count, "node counts %d, holds %d" % (count, seen))
    return size


def record(data, at, end, depth, out):
    size, rtype, pad = header(data, at, end)
    need(pad == 0, "padding field %d on a record of type %d" % (pad, rtype))
    ind = "  " * depth
    if rtype in (0, 2, 4):
        need(size % 4 == 0, "record size %d not a multiple of 4" % size)
        text = holder(data, at, size, 8)
        out.append("%s%s %r" % (ind, {0: "text", 2: "embed", 4: "include"}[rtype], text))
        return size
    if rtype == 1:
        kind, flag = struct.unpack_from("<HH", data, at + 8)
        tsize, tflag, words = tokens(data, at + 12, at + size)
        pos = at + 12 + tsize
        if flag:
            pos += expression(data, pos, at + size)
        need(pos == at + size, "line record holds more than its tokens and expression")
        out.append("%sline kind=%d expr=%d words=%s" % (ind, kind, flag, "|".join(words)))
        return size
    need(rtype in (3, 5), "record type %d at %d" % (rtype, at))
    count, kind, lead = struct.unpack_from("<HBB", data, at + 8)
    pos, words, seen = at + 12, None, 0
    if kind in (0, 2, 3, 9):
        if pos < at + size and struct.unpack_from("<H", data, pos + 4)[0] == 7:
            tsize, _, words = tokens(data, pos, at + size)
            pos += tsize
        need(words is not None or not lead, "lead flag without tokens")
    elif lead:
        pos += expression(data, pos, at + size)
    name = "sub" if rtype == 5 else "flow kind=%d" % kind
    line = "%s%s count=%d lead=%d" % (ind, name, count, lead)
    if rtype == 3 and kind == 0 and depth == 0:
        line = "body count=%d lead=%d" % (count, lead)
    if words:
        line += " words=" + "|".join(words)
    out.append(line)
    while pos < at + size:
        child_type = struct.unpack_from("<H", data, pos + 4)[0]
        need(child_type != 5, "a sub record inside another record at %d" % pos)
        if kind == 4 and rtype == 3 and depth >= 0 and child_type == 3 and \
                struct.unpack_from("<B", data, pos + 10)[0] in (4, 5) and lead == 0 and words is None:
            pass
        pos += record(data, pos, at + size, depth + 1, out)
        seen += 1
    need(pos == at + size, "children overrun the flow at %d" % at)
    need(seen == count, "flow at %d counts %d children, holds %d" % (at, count, seen))
    return size


def main():
    for name in sys.argv[1:]:
        data = open(name, "rb").read()
        out = []
        try:
            need(len(data) > 12, "file of %d bytes" % len(data))
            magic, length, _time = struct.unpack_from("<IIi", data, 0)
            need(magic == 6109, "magic %d" % magic)
            need(length == len(data) and length % 4 == 0, "length %d, file %d" % (length, len(data)))
            pos = 12
            while struct.unpack_from("<H", data, pos + 4)[0] == 5:
                pos += record(data, pos, len(data), 0, out)
            need(struct.unpack_from("<HB", data, pos + 4) == (3, 0) and data[pos + 10] == 0,
                 "body is not a flow record of kind 0")
            pos += record(data, pos, len(data), 0, out)
            need(pos == len(data), "%d bytes after the body" % (len(data) - pos))
        except (Bad, struct.error, IndexError) as e:
            print("error:", name, e)
            return 1
        print("\n".join(out))
        print("--")
    return 0


if __name__ == "__main__":
    sys.exit(main())
