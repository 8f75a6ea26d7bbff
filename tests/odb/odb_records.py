"""Decoding of the object store's records, shared by the test readers.
Written from the stored layouts alone, with struct and sqlite3.

Record (table vesk_main, column object_data): int32 capacity, uint32 object
ID, int32 n + n bytes class name (cp932), data, zero filler up to the
capacity. Target data: properties (int32 count; name as counted text,
value), owned objects (int32 count; name, uint32 ID), relations (int32
count; name, uint32 ID, back name, int32 kind, value). Value: int32 type;
0 nothing, 1 int32, 2 double, 3 counted text, 4 int32 time stamp, 5 int16
year + uint8 month + uint8 day, 6 four uint8 (hour minute second
hundredths), 7 date then time.

Scripts elsewhere under tests/ find this module through
  sys.path.insert(0, <their folder>/../odb)   (as many ".." as needed).
"""
import sqlite3
import struct

# Fixed layouts of the value types (0 and 3 are read apart).
VALUE_LAYOUTS = {1: "<i", 2: "<d", 4: "<i", 5: "<hBB", 6: "<BBBB", 7: "<hBBBBBB"}


class RecordReader:
    """Reads the fields of one record in turn."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def fields(self, fmt):
        """The struct fields of fmt at the read position, always as a tuple."""
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("read past the end")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def take(self, fmt):
        """As fields(), with a single field given bare."""
        values = self.fields(fmt)
        return values[0] if len(values) == 1 else values

    def raw_text(self):
        """A counted text's bytes (b"" for a length of 0 or less)."""
        (n,) = self.fields("<i")
        if n <= 0:
            return b""
        return self.fields("<%ds" % n)[0]

    def text(self):
        return self.raw_text().decode("cp932")

    def typed_value(self):
        """(type, payload): None for nothing, the bytes of a text, else the
        tuple of the type's fields."""
        (kind,) = self.fields("<i")
        if kind == 0:
            return kind, None
        if kind == 3:
            return kind, self.raw_text()
        layout = VALUE_LAYOUTS.get(kind)
        if layout is None:
            raise ValueError("unknown value type %d" % kind)
        return kind, self.fields(layout)

    def plain_value(self):
        """A value as Python data: None for nothing, int32 and double bare, a
        text decoded, the other types as the tuple of their fields."""
        kind, payload = self.typed_value()
        if kind == 3:
            return payload.decode("cp932")
        if kind in (1, 2):
            return payload[0]
        return payload

    def value_as(self, formats):
        """A value printed with formats[type] (% its fields; a text decoded;
        "nothing" printed as its format); a type missing from formats is a
        ValueError."""
        kind, payload = self.typed_value()
        fmt = formats.get(kind)
        if fmt is None:
            raise ValueError("unexpected value type %d" % kind)
        if payload is None:
            return fmt
        if kind == 3:
            payload = (payload.decode("cp932"),)
        return fmt % payload

    def target(self):
        """Target data: (properties, objects, relations) as lists of
        (name, value), (name, ID) and (name, ID, back, kind, value); values
        through self.value()."""
        def count():
            return self.fields("<i")[0]

        props = [(self.text(), self.value()) for _ in range(count())]
        objects = [(self.text(), self.fields("<I")[0]) for _ in range(count())]
        relations = []
        for _ in range(count()):
            name, (oid,), back, (kind,) = (self.text(), self.fields("<I"), self.text(),
                                           self.fields("<i"))
            relations.append((name, oid, back, kind, self.value()))
        return props, objects, relations


def store_rows(path, ordered=False):
    """(object ID, record bytes) of every row, in object-ID order if asked."""
    sql = "SELECT oid, object_data FROM vesk_main" + (" ORDER BY oid" if ordered else "")
    return [(oid, bytes(blob)) for oid, blob in sqlite3.connect(path).execute(sql)]


def open_record(blob, oid, reader=RecordReader):
    """(class name, reader positioned at the data) after checking the header
    (capacity = record size, stored ID = oid)."""
    r = reader(bytes(blob))
    capacity, stored = r.fields("<iI")
    if capacity != len(r.data) or stored != oid:
        raise ValueError("bad header of %d" % oid)
    return r.text(), r
