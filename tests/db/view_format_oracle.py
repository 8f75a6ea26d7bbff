#!/usr/bin/env python3
"""Which format settings apply to a list-view column, typed from the rules
of the format pages alone.

  view_format_oracle.py
      Prints one line per column: the column (a field type code 0-19, or a
      record item name) and nine flags 0/1 in the order chop, wrap, size,
      color, bold, italic, underline, type, thumbnail.
"""

CHOP = {0, 1, 17}
NO_WRAP = {2, 4, 8, 9, 10, 12, 13}
NO_SIZE = {4, 12}  # also bold and italic
NO_COLOR = {3, 4, 11, 12}  # also underline
THUMBNAIL = {11, 12}

# Record items: the creation and modification times are date-time columns
# that take a display type; the record number is a number; the rest text.
ITEMS = {"RNumber": (2, False), "CTime": (10, True), "Creater": (0, False),
         "MTime": (10, True), "Modifier": (0, False), "Other": (0, False)}


def flags(code, date_time_type):
    return [code in CHOP, code not in NO_WRAP, code not in NO_SIZE, code not in NO_COLOR,
            code not in NO_SIZE, code not in NO_SIZE, code not in NO_COLOR, date_time_type,
            code in THUMBNAIL]


def main():
    rows = [(str(code), flags(code, False)) for code in range(20)]
    rows += [(name, flags(*ITEMS[name])) for name in ITEMS]
    for name, values in rows:
        print(name, " ".join("1" if v else "0" for v in values))


if __name__ == "__main__":
    main()
