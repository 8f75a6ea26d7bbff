#!/usr/bin/env python3
"""Independent decoder of compiled expression records, written from the
record tables alone (not from the C++ writer).

Node record, type 9, 16-byte header, then its operand records:
  i32 size (header plus all operand records, their padding included)
  u16 type 9, u16 padding 0, i16 operator, u16 operand count,
  u16 operand kind, u16 nested flag
Operand record, type 8, 12-byte header, then one string record:
  i32 size (header plus the string record and its padding), u16 type 8,
  u16 padding 0, u16 0, byte operand kind, byte 0
String record, type 6, 12-byte header:
  i32 size (= text length + 13), u16 type 6, u16 padding (zero bytes up to
  the next multiple of 4), i32 text length + 1, the text, a NUL, the padding

Usage: decode_eval_records.py FILE...  -- prints one line per record, indented
by depth, and "--" after each file; exits 1 with a message on any
inconsistency.
"""
import struct
import sys


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def string_record(data, at, end):
    need(end - at >= 13, "string record truncated at %d" % at)
    size, rtype, pad, lenfield = struct.unpack_from("<iHHi", data, at)
    need(rtype == 6, "type %d where a string record belongs at %d" % (rtype, at))
    need(lenfield >= 1 and size == lenfield + 12, "string size %d, length field %d" % (size, lenfield))
    need(pad == (4 - size % 4) % 4, "string padding %d for size %d" % (pad, size))
    need(at + size + pad <= end, "string record past its owner at %d" % at)
    text = data[at + 12:at + 12 + lenfield]
    need(text[-1] == 0 and 0 not in text[:-1], "string text not one NUL-terminated text")
    need(all(b == 0 for b in data[at + size:at + size + pad]), "padding bytes not zero")
    return size, pad, text[:-1]


def record(data, at, end, depth, out):
    need(end - at >= 12, "record truncated at %d" % at)
    size, rtype, pad = struct.unpack_from("<iHH", data, at)
    need(pad == 0, "padding field %d on a record of type %d" % (pad, rtype))
    need(at % 4 == 0, "record at %d not aligned to 4" % at)
    need(at + size <= end, "record at %d runs past its owner" % at)
    indent = "  " * depth
    if rtype == 8:
        zero, kind, zero2 = struct.unpack_from("<HBB", data, at + 8)
        need(zero == 0 and zero2 == 0, "operand reserved bytes not zero")
        ssize, spad, text = string_record(data, at + 12, at + size)
        need(size == 12 + ssize + spad, "operand size %d, string %d+%d" % (size, ssize, spad))
        out.append("%soperand size=%d kind=%d string=%d pad=%d text=%r"
                   % (indent, size, kind, ssize, spad, text.decode("latin-1")))
        return size
    need(rtype == 9, "unknown record type %d at %d" % (rtype, at))
    need(size >= 16, "node size %d" % size)
    op, count, kind, nested = struct.unpack_from("<hHHH", data, at + 8)
    out.append("%snode size=%d op=%d count=%d kind=%d nested=%d"
               % (indent, size, op, count, kind, nested))
    pos, seen = at + 16, 0
    while pos < at + size:
        pos += record(data, pos, at + size, depth + 1, out)
        seen += 1
    need(pos == at + size, "operands overrun the node")
    need(seen == count, "node counts %d operands, holds %d" % (count, seen))
    return size


def main():
    for name in sys.argv[1:]:
        data = open(name, "rb").read()
        out = []
        try:
            used = record(data, 0, len(data), 0, out)
            need(used == len(data), "%d bytes after the node" % (len(data) - used))
        except (Bad, struct.error) as e:
            print("error:", name, e)
            return 1
        print("\n".join(out))
        print("--")
    return 0


if __name__ == "__main__":
    sys.exit(main())
