#!/usr/bin/env python3
"""Independent reader of block files, written from the file format alone,
for the block-file tests.

  walk PATH   prints the header, every block in file order, the free list,
              the index header and every index page reachable from it, then
              "ok" or the first inconsistency as "error TEXT".

Format (little-endian 32-bit words):
  header at 0: flag word, int32 first-block data offset (-1 none), int32
  free-list head (-1 empty), int32 0.
  blocks tile the file from 16: int32 size s, int32 prev, int32 next (both 0
  in a used block), s data bytes, int32 tag = block start.
  index header at the first block's data: 0, count, last ID, root page data
  offset (0 none), root level. Page: int32 n, int32 0, n x {uint32 key,
  int32 value}; leaves map IDs to record offsets, inner pages first IDs to
  child page offsets.
"""
import struct
import sys


def i32(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def walk(path):
    data = open(path, "rb").read()
    out = []
    if len(data) < 16:
        return out + ["error short header"]
    flag, first, head, reserved = struct.unpack_from("<Iiii", data, 0)
    out.append("header %08x %d %d %d" % (flag, first, head, reserved))
    blocks = {}
    p = 16
    while p < len(data):
        if p + 16 > len(data):
            return out + ["error block at %d passes the end" % p]
        size, prev, nxt = struct.unpack_from("<iii", data, p)
        if size < 0 or p + 16 + size > len(data):
            return out + ["error block size at %d" % p]
        tag = i32(data, p + 12 + size)
        if tag != p:
            return out + ["error tag of block %d is %d" % (p, tag)]
        kind = "used" if prev == 0 and nxt == 0 else "free"
        blocks[p] = (size, kind, prev, nxt)
        out.append("block %d %d %s %d %d" % (p, size, kind, prev, nxt))
        p += 16 + size
    chain = []
    q, previous = head, -1
    while q != -1:
        if q not in blocks or blocks[q][1] != "free":
            return out + ["error free list reaches %d" % q]
        if blocks[q][2] != previous:
            return out + ["error back link of %d" % q]
        if q in chain:
            return out + ["error free list loops at %d" % q]
        chain.append(q)
        previous, q = q, blocks[q][3]
    out.append("freelist " + ",".join(str(c) for c in chain))
    free = sorted(b for b, v in blocks.items() if v[1] == "free")
    if free != sorted(chain):
        return out + ["error free blocks not on the list"]
    if first != -1:
        if first - 12 not in blocks:
            return out + ["error first block offset"]
        _, count, last, root, level = struct.unpack_from("<iiIii", data, first)
        out.append("index %d %d %d %d" % (count, last, root, level))
        stack = [(root, level)] if root > 0 else []
        while stack:
            offset, lvl = stack.pop(0)
            if offset - 12 not in blocks or blocks[offset - 12][1] != "used":
                return out + ["error page at %d" % offset]
            n = i32(data, offset)
            if n < 0 or n > 511:
                return out + ["error page count %d" % n]
            entries = [struct.unpack_from("<Ii", data, offset + 8 + 8 * k) for k in range(n)]
            out.append("page %d level %d n %d %s" % (
                offset, lvl, n, " ".join("%d:%d" % e for e in entries)))
            if lvl > 0:
                stack.extend((value, lvl - 1) for _, value in entries)
    out.append("ok")
    return out


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "walk":
        print("\n".join(walk(sys.argv[2])))
    else:
        sys.exit("usage: blockfile_walker.py walk PATH")
