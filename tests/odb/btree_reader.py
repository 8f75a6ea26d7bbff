#!/usr/bin/env python3
"""Reads a stored B-tree (a map or a large record and its nodes) out of an
SQLite object store with Python's sqlite3 and struct, written from the
stored layouts alone, checks the tree's shape and prints it.

  btree_reader.py PATH OID

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name, data, zero filler up to the capacity.
Map / large record data: int32 entry count, uint32 root node ID (0 = none).
Node data: int32 item count, the items, int32 level (0 = leaf). Items,
little-endian, object ID first:
  DWordNode        uint32 OID, uint32 key
  DateNode         uint32 OID, int16 year, uint8 month, uint8 day
  TimeStampNode    uint32 OID, int32 seconds
  StringNode       uint32 OID, int32 n, n bytes of key
  AddressNode      uint32 OID, int32 n, n bytes of key (address key order:
                   at the first differing byte an ASCII space first, then
                   signed bytes; a shorter prefix first)
  LargeRecordNode  uint32 OID, int32 item ID, value (int32 type + payload)
  DBIndexNode      uint32 OID, value (int32 type + payload); the index key
                   order: non-empty texts descending (ASCII letters folded
                   and before every other single byte, a single byte before
                   a Shift_JIS double-byte character, the shorter first),
                   then empty values (no value, empty text), then other
                   kinds by type code and value

Output lines:
  map CLASS COUNT ROOT DATALEN     DATALEN: data bytes before the filler
  node OID LEVEL N                 every node, depth first
  entry OID KEY ITEMHEX            leaf items in stored order
  error TEXT                       a broken rule (exit status 1)
Keys: dates as Y.M.D (month and day as stored bytes), time stamps and
record item IDs as signed numbers, string keys as hex ("-" when empty);
index keys as "s:HEX", "e" (empty), "i:N", "t:N" (time stamp) or "v:TYPE:HEX".
"""
import sqlite3
import struct
import sys

NODE_OF = {
    "DWordMap": "DWordNode", "DWordRelation": "DWordNode",
    "TreeSet": "DWordNode", "RelationSet": "DWordNode",
    "DateMap": "DateNode", "DateRelation": "DateNode",
    "TimeStampMap": "TimeStampNode", "TimeStampRelation": "TimeStampNode",
    "UniqueTimeStampMap": "TimeStampNode",
    "MyFolderMap": "TimeStampNode", "MyFolderRelation": "TimeStampNode",
    "StringMap": "StringNode", "UniqueStringMap": "StringNode",
    "UniqueStringRelation": "StringNode",
    "AddressCompanyRelation": "StringNode", "AddressSignRelation": "StringNode",
    "AddressStringRelation": "AddressNode",
    "LargeRecord": "LargeRecordNode",
    "DBIndexMap": "DBIndexNode", "IndexRelation": "DBIndexRelationNode",
}
VALUE_PAYLOAD = {0: 0, 1: 4, 2: 8, 4: 4, 5: 4, 6: 4, 7: 8}

errors = []


def signed8(b):
    return b - 256 if b >= 128 else b


def read_item(cls, data, pos):
    """Answers (oid, order key, shown key, next position)."""
    oid, = struct.unpack_from("<I", data, pos)
    if cls == "DWordNode":
        key, = struct.unpack_from("<I", data, pos + 4)
        return oid, key, str(key), pos + 8
    if cls == "DateNode":
        year, month, day = struct.unpack_from("<hBB", data, pos + 4)
        return (oid, (year, signed8(month), signed8(day)),
                "%d.%d.%d" % (year, month, day), pos + 8)
    if cls == "TimeStampNode":
        key, = struct.unpack_from("<i", data, pos + 4)
        return oid, key, str(key), pos + 8
    if cls in ("StringNode", "AddressNode"):
        n, = struct.unpack_from("<i", data, pos + 4)
        if n < 0 or pos + 8 + n > len(data):
            raise ValueError("bad key length %d" % n)
        key = bytes(data[pos + 8:pos + 8 + n])
        return oid, key, key.hex() or "-", pos + 8 + n
    if cls == "LargeRecordNode":
        item_id, vtype = struct.unpack_from("<ii", data, pos + 4)
        end = pos + 12
        if vtype == 3:
            n, = struct.unpack_from("<i", data, end)
            end += 4 + max(n, 0)
        elif vtype in VALUE_PAYLOAD:
            end += VALUE_PAYLOAD[vtype]
        else:
            raise ValueError("bad value type %d" % vtype)
        return oid, item_id, str(item_id), end
    if cls in ("DBIndexNode", "DBIndexRelationNode"):
        vtype, = struct.unpack_from("<i", data, pos + 4)
        end = pos + 8
        if vtype == 3:
            n, = struct.unpack_from("<i", data, end)
            if n < 0 or end + 4 + n > len(data):
                raise ValueError("bad key length %d" % n)
            text = bytes(data[end + 4:end + 4 + n])
            end += 4 + n
            key = ("e",) if n == 0 else ("s", text)
            return oid, key, "e" if n == 0 else "s:" + text.hex(), end
        if vtype not in VALUE_PAYLOAD:
            raise ValueError("bad value type %d" % vtype)
        payload = bytes(data[end:end + VALUE_PAYLOAD[vtype]])
        end += VALUE_PAYLOAD[vtype]
        if vtype == 0:
            return oid, ("e",), "e", end
        if vtype in (1, 4):
            number, = struct.unpack("<i", payload)
            return oid, ("v", vtype, number), ("i:" if vtype == 1 else "t:") + str(number), end
        return oid, ("v", vtype, payload), "v:%d:%s" % (vtype, payload.hex()), end
    raise ValueError("unknown node class " + cls)


def index_rank(c):
    if 0x61 <= c <= 0x7A:
        return c - 0x61
    if 0x41 <= c <= 0x5A:
        return c - 0x41
    return 26 + c


def sjis_lead(c):
    return 0x81 <= c <= 0x9F or 0xE0 <= c <= 0xFC


def index_text(a, b):
    """The index text order of two non-empty texts: negative, 0, positive."""
    n = min(len(a), len(b))
    i = 0
    while i < n:
        x, y = a[i], b[i]
        if x == y:
            if not sjis_lead(x):
                i += 1
                continue
            if i + 1 >= n:
                break
            if a[i + 1] != b[i + 1]:
                return -1 if a[i + 1] < b[i + 1] else 1
            i += 2
            continue
        if sjis_lead(x):
            return -1 if sjis_lead(y) and x < y else 1
        if sjis_lead(y):
            return -1
        if index_rank(x) != index_rank(y):
            return index_rank(x) - index_rank(y)
        i += 1
    return len(a) - len(b)


def index_before(a, b):
    """a orders before b in the stored order of an index."""
    if a[0] == "s" and b[0] == "s":
        return index_text(a[1], b[1]) > 0
    if a[0] == "s" or b[0] == "s":
        return a[0] == "s" and b[0] == "e"
    if a[0] == "e" or b[0] == "e":
        return a[0] == "e" and b[0] != "e"
    if a[1] != b[1]:
        return a[1] < b[1]
    if a[1] in (1, 4):
        return a[2] < b[2]
    return False


def address_before(a, b):
    """a orders before b in the address key order."""
    i = 0
    while i < len(a) and i < len(b) and a[i] == b[i]:
        i += 1
    if i == len(a):
        return i != len(b)
    if i == len(b):
        return False
    if a[i] == 0x20 or b[i] == 0x20:
        return a[i] == 0x20
    return signed8(a[i]) < signed8(b[i])


def before(cls, a, b):
    """a orders before b (strictly)."""
    if cls == "AddressNode":
        return address_before(a, b)
    if cls in ("DBIndexNode", "DBIndexRelationNode"):
        return index_before(a, b)
    if cls in ("DWordNode", "LargeRecordNode"):
        diff = (a - b) & 0xFFFFFFFF
        return diff >= 0x80000000
    return a < b


def main():
    path, oid = sys.argv[1], int(sys.argv[2])
    db = sqlite3.connect(path)
    records = {}
    for row_oid, blob in db.execute("SELECT oid, object_data FROM vesk_main"):
        records[row_oid] = bytes(blob)

    def split(row_oid):
        blob = records[row_oid]
        capacity, stored_oid, n = struct.unpack_from("<iIi", blob, 0)
        if capacity != len(blob) or stored_oid != row_oid:
            errors.append("record %d: bad header" % row_oid)
        return blob[12:12 + n].decode("cp932"), blob[12 + n:]

    cls, data = split(oid)
    count, root = struct.unpack_from("<iI", data, 0)
    print("map %s %d %d %d" % (cls, count, root, len(data.rstrip(b"\0"))))
    node_class = NODE_OF[cls]
    leaves = []

    def walk(node_oid, level, is_root):
        """Answers the order key of the node's first item."""
        name, nd = split(node_oid)
        if name != node_class:
            errors.append("node %d: class %s" % (node_oid, name))
        n, = struct.unpack_from("<i", nd, 0)
        pos = 4
        items = []
        for _ in range(n):
            item_oid, key, shown, end = read_item(name, nd, pos)
            items.append((item_oid, key, shown, nd[pos:end].hex()))
            pos = end
        stored_level, = struct.unpack_from("<i", nd, pos)
        print("node %d %d %d" % (node_oid, stored_level, n))
        if level is not None and stored_level != level:
            errors.append("node %d: level %d, expected %d"
                          % (node_oid, stored_level, level))
        if n > 100:
            errors.append("node %d: %d items" % (node_oid, n))
        if n == 0 and not is_root:
            errors.append("node %d: empty" % node_oid)
        for i in range(1, n):
            if before(name, items[i][1], items[i - 1][1]):
                errors.append("node %d: items out of order at %d" % (node_oid, i))
            if name == "LargeRecordNode" and stored_level == 0 \
                    and items[i][1] == items[i - 1][1]:
                errors.append("node %d: item ID twice" % node_oid)
        for item_oid, key, shown, raw in items:
            if stored_level == 0:
                leaves.append((item_oid, shown, raw))
            else:
                first = walk(item_oid, stored_level - 1, False)
                if first != key:
                    errors.append("node %d: separator %s is not the first key"
                                  " of its child %d" % (node_oid, shown, item_oid))
        return items[0][1] if items else None

    if root != 0:
        walk(root, None, True)
    for item_oid, shown, raw in leaves:
        print("entry %d %s %s" % (item_oid, shown, raw))
    if len(leaves) != count:
        errors.append("count %d, %d entries" % (count, len(leaves)))
    for e in errors:
        print("error " + e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
