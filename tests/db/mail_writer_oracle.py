#!/usr/bin/env python3
"""Expected texts of the notification mail writer, typed from its
description and encoded with Python's cp932 codec.

Reads a JSON list of cases from standard input and writes one line per
case: the hex of the expected Shift_JIS bytes. A case is
  {"block": KEY, "args": [...], "when": [y, m, d, h, mi], "user": NAME|null}
for an operation block (header line, "\\n", sentence, "\\n"), or
  {"text": KEY, "args": [...]} for a text alone (KEY % args).
"""
import json
import sys

HEADER = "%s に %s さんが"
GUEST = "ログイン前ユーザー"
TEXTS = {
    "add": "「%s」にレコード(No.%d)を追加しました",
    "edit": "「%s」のレコード(No.%d)を編集しました",
    "delete": "「%s」のレコード(No.%d)を削除しました",
    "deleteAll": "「%s」のレコードを一括削除しました",
    "replaceAll": "「%s」の全フィールドで「%s」を「%s」に %d 個置換しました",
    "replaceField": "「%s」の「%s」フィールドで「%s」を「%s」に %d 個置換しました",
    "setField": "「%s」の「%s」フィールドで「%s」に %d 個変更しました",
    "reLookup": "「%s」で再ルックアップ「%s」を実行しました",
    "csv": "「%s」へ CSV ファイルを読み込みました(%d レコード)",
    "copy": "「%s」から「%s」へレコードをコピーしました(%d レコード)",
    "mail": "「%s」へメールを読み込みました(%d レコード)",
    "comment": "「%s」のレコード(No.%d)にコメント(No.%d)を追加しました",
    "worker": "「%s」:レコード(No.%d)の処理者を\n%s さんに割り当てました",
    "fieldUpdate": "「%s」:レコード(No.%d)の\nフィールド「%s」を更新しました",
    "CO": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」を含む値を設定しました",
    "NC": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」を含まない値を設定しました",
    "EQ": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」と同じ値を設定しました",
    "NE": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」と異なる値を設定しました",
    "AE": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」以降の値を設定しました",
    "BE": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」以前の値を設定しました",
    "GR": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」より大きい値を設定しました",
    "GE": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」以上の値を設定しました",
    "LT": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」より小さい値を設定しました",
    "LE": "「%s」:レコード(No.%d)の\nフィールド「%s」に「%s」以下の値を設定しました",
    "ON": "「%s」:レコード(No.%d)の\nフィールド「%s」をチェック済みにしました",
    "NO": "「%s」:レコード(No.%d)の\nフィールド「%s」を未チェックにしました",
    "urlBlock": "\nアクセスURL\n%s\nアクセスURL（外部）\n%s",
    "recordContent": "\nレコード内容:\n",
    "commentContent": "\nコメント内容:\n%s",
    "opAdd": "レコード追加",
    "opDeleteAll": "レコード一括削除",
}


def expected(case):
    args = tuple(case.get("args", []))
    if "text" in case:
        text = TEXTS[case["text"]] % args if args else TEXTS[case["text"]]
        return text
    y, m, d, h, mi = case["when"]
    when = "%d/%d/%d %d:%02d" % (y, m, d, h, mi)
    user = case["user"] if case["user"] is not None else GUEST
    return HEADER % (when, user) + "\n" + TEXTS[case["block"]] % args + "\n"


def main():
    for case in json.load(sys.stdin):
        print(expected(case).encode("cp932").hex())


if __name__ == "__main__":
    main()
