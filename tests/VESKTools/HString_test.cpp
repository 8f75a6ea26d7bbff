/*
 * Pins down the behaviour of HString, a reference-counted string for Shift_JIS text, and of the
 * search primitives that work on raw pointers. A string holds one pointer to a block that copies
 * may share, so many tests check that a change detaches the changed string and leaves the other
 * holders alone. Others pass a string's own text back to it as an argument. Searches and edits are
 * checked on characters whose second byte looks like a backslash or a letter. Random texts are
 * compared with a plain character walk, and formatting is compared with vsnprintf.
 */
#include "VESKTools/HString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VESKTools/HPool.h"

namespace {

// Shift_JIS fixtures, written as bytes (checked against Python's cp932):
//   表 = 95 5C (trail byte '\'), ソ = 83 5C, ア = 83 41 (trail 'A'),
//   ヂ = 83 61 (trail 'a'), あ = 82 A0, 日本 = 93 FA 96 7B.
const char kHyo[] = "\x95\x5C";
// This and the next character differ only in a trail byte, which is the same letter in either
// case. Code that folds trail bytes takes the two for one character.
const char kA[] = "\x83\x41";
const char kDi[] = "\x83\x61";

// The copy uses the stored length, so a NUL within the text takes part in comparisons.
std::string S(const HBaseString& s) {
  return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

// A string without a block (a value read from a record) gets the block
// Reserve makes for it: the text's length plus its NUL rounded up to 8,
// one reference; texts that read as empty (null, length 0, a NUL first)
// leave it without a block.
TEST(HStringTest, AssignCharsWithoutABlockMakesReservesBlock) {
  struct Case {
    const char* text;
    int len;
    std::string want;
    int capacity;
  };
  const std::string longText(1000, 'x');
  // Seven bytes and the NUL fill a block of 8, while eight bytes need 9 and get 16; 1000 needs
  // 1001 and gets 1008. A NUL inside the text is kept when a length is given, but one in first
  // place makes the text empty.
  const std::vector<Case> cases = {
      {"a", 1, "a", 8},
      {"abcdefg", 7, "abcdefg", 8},
      {"abcdefgh", 8, "abcdefgh", 16},
      {"xyz", -1, "xyz", 8},
      {"ab\0cd", 5, std::string("ab\0cd", 5), 8},
      {"\x82\xa0", 2, "\x82\xa0", 8},
      {longText.c_str(), 1000, longText, 1008},
      {"\0ab", 3, "", 0},
      {"abc", 0, "", 0},
      {nullptr, 4, "", 0},
  };
  for (const Case& c : cases) {
    HString s;
    s.AssignChars(c.text, c.len);
    EXPECT_EQ(S(s), c.want) << c.len;
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.len;
    EXPECT_EQ(s.GetRefCount(), c.capacity != 0 ? 1 : 0) << c.len;
    if (c.capacity != 0) {
        EXPECT_EQ(s.GetText()[s.GetLength()], '\0');
    }
  }
}

TEST(HStringTest, NullStringReadsEmpty) {
  HString s;
  EXPECT_TRUE(s.IsNull());
  EXPECT_STREQ(s.GetText(), "");
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetCapacity(), 0);
  // The object is a single pointer, so the length, the capacity and the reference count have to
  // live in the block.
  EXPECT_EQ(sizeof(HBaseString), sizeof(char*));
}

TEST(HStringTest, ReserveGrowth) {
  HString s;
  s.Reserve(9);
  EXPECT_EQ(s.GetCapacity(), 16);  // first allocation rounds up to 8
  HString t;
  t.Reserve(16);
  EXPECT_EQ(t.GetCapacity(), 16);
  HString u("abc");
  EXPECT_EQ(u.GetCapacity(), 8);
  u.Reserve(9);
  EXPECT_EQ(u.GetCapacity(), 16);  // doubles from the current capacity
  EXPECT_EQ(S(u), "abc");
  HString v("abc");
  // The capacity doubles until it is large enough: 8, 16, 32, 64.
  v.Reserve(40);
  EXPECT_EQ(v.GetCapacity(), 64);
  v.Reserve(10, false, true);  // large enough and private: unchanged
  EXPECT_EQ(v.GetCapacity(), 64);
  HString w("abc");
  // With these flags the size is only rounded up to a multiple of 8. The default growth would
  // double 8 to 32.
  w.Reserve(20, false, true);
  EXPECT_EQ(w.GetCapacity(), 24);
  EXPECT_EQ(S(w), "abc");
}

TEST(HStringTest, SharingAndCopyOnWrite) {
  HString a("hello");
  HString b;
  b = a;  // into a null string: shares
  EXPECT_EQ(a.GetText(), b.GetText());
  EXPECT_EQ(a.GetRefCount(), 2);
  // Appending to a shared string gives it a block of its own, which returns both counts to 1.
  b.AppendChar('!');
  EXPECT_EQ(S(a), "hello");
  EXPECT_EQ(S(b), "hello!");
  EXPECT_EQ(a.GetRefCount(), 1);
  EXPECT_EQ(b.GetRefCount(), 1);

  HString c(a);  // copy construction shares
  EXPECT_EQ(c.GetText(), a.GetText());
  // The write goes to the string that was copied from, and here too the other holder must keep its
  // old text.
  a.SetAt(0, 'j');
  EXPECT_EQ(S(a), "jello");
  EXPECT_EQ(S(c), "hello");

  HString d("xyz");
  const char* before = d.GetText();
  d = a;  // into a non-empty string: copies into its own block
  EXPECT_NE(d.GetText(), a.GetText());
  EXPECT_EQ(d.GetText(), before);
  EXPECT_EQ(S(d), "jello");
  EXPECT_EQ(a.GetRefCount(), 1);

  HString e;
  e = HString();  // an empty string into a null string leaves it null
  EXPECT_TRUE(e.IsNull());
  HString f("x");
  f.SetLength(0);
  e = f;
  EXPECT_TRUE(e.IsNull());

  d = d;  // self-assignment changes nothing
  EXPECT_EQ(S(d), "jello");
  d.AssignString(d);
  EXPECT_EQ(S(d), "jello");
}

TEST(HStringTest, SetLength) {
  HString s;
  s.SetLength(0);
  EXPECT_TRUE(s.IsNull());
  // Without a block there is no room, so only length 0 is accepted.
  EXPECT_THROW(s.SetLength(1), HInvalidArgumentException);
  s = "abcdef";
  // The largest length is the capacity less one, because the NUL needs a byte: a block of 8 holds
  // at most 7 characters.
  EXPECT_THROW(s.SetLength(s.GetCapacity()), HInvalidArgumentException);
  EXPECT_THROW(s.SetLength(-1), HInvalidArgumentException);
  s.SetLength(3);
  EXPECT_EQ(S(s), "abc");
  s.SetLength(0);
  EXPECT_FALSE(s.IsNull());  // the block stays
  EXPECT_EQ(s.GetLength(), 0);

  HString shared("abcdef");
  HString other(shared);
  // Shortening writes a NUL into the text, so a shared block has to be copied first.
  other.SetLength(2);
  EXPECT_EQ(S(other), "ab");
  EXPECT_EQ(S(shared), "abcdef");
}

TEST(HStringTest, AssignAndAppendChars) {
  HString s;
  // As a single character, NUL is stored and counted like any other byte.
  s.AssignChar('\0');
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.GetText()[0], '\0');
  s = "ab";
  EXPECT_EQ(s.AppendChar('\0'), 3);
  EXPECT_EQ(S(s), std::string("ab\0", 3));

  HString t("abc");
  EXPECT_EQ(t.AppendChars(t.GetText(), -1), 6);  // its own text
  EXPECT_EQ(S(t), "abcabc");
  // The text grows to 8 bytes and a NUL, which no longer fits a block of 8. The source "bc" lies
  // in the old block, so that block has to stay readable until the bytes are copied.
  EXPECT_EQ(t.AppendChars(t.GetText() + 4, -1), 8);
  EXPECT_EQ(S(t), "abcabcbc");
  // Source and destination overlap here, as bytes 2 to 4 move to the front of the same text.
  t.AssignChars(t.GetText() + 2, 3);  // a part of its own text
  EXPECT_EQ(S(t), "cab");
  t.AssignChars("xyz", 2);
  EXPECT_EQ(S(t), "xy");
  // A null source empties the string whatever length is given.
  t.AssignChars(nullptr, 5);
  EXPECT_EQ(t.GetLength(), 0);
  EXPECT_EQ(t.AppendChars(nullptr, 3), 0);
  EXPECT_EQ(t.AppendChars("abc", 0), 0);
  EXPECT_EQ(t.AppendChars("abcdef", 4), 4);
  EXPECT_EQ(S(t), "abcd");

  HString many;
  std::string ref;
  // The pieces run from 1 to 10 bytes and add up to 5500, so the text has to outgrow its block
  // several times.
  for (int i = 0; i < 1000; ++i) {
    many.AppendChars("0123456789", i % 10 + 1);
    ref.append("0123456789", i % 10 + 1);
  }
  EXPECT_EQ(S(many), ref);
}

// A length of 0 means no bytes: the source may point just past its
// buffer (a record's end), and its first byte is never read. The block is
// exactly three bytes, so AddressSanitizer reports any read of the fourth.
TEST(HStringTest, ZeroLengthSourceIsNotRead) {
  auto block = std::make_unique<char[]>(3);
  std::memcpy(block.get(), "abc", 3);
  const char* end = block.get() + 3;
  HString s("keep");
  s.AssignChars(end, 0);
  EXPECT_EQ(s.GetLength(), 0);
  HString t("keep");
  EXPECT_EQ(t.AppendChars(end, 0), 4);
  HString empty;
  EXPECT_EQ(empty.AppendChars(end, 0), 0);
  EXPECT_EQ(S(t), "keep");
}

TEST(HStringTest, Insert) {
  HString s;
  EXPECT_EQ(s.InsertChar(0, 'x'), 1);
  // Valid positions run from 0 to the length. Any other index changes nothing, and the unchanged
  // length is returned.
  EXPECT_EQ(s.InsertChar(5, 'y'), 1);
  EXPECT_EQ(s.InsertChar(-1, 'y'), 1);
  EXPECT_EQ(s.InsertChar(1, 'z'), 2);
  EXPECT_EQ(s.InsertChar(0, 'a'), 3);
  EXPECT_EQ(S(s), "axz");
  EXPECT_EQ(s.InsertChars(1, "12", -1), 5);
  EXPECT_EQ(S(s), "a12xz");
  EXPECT_EQ(s.InsertChars(5, "END", 2), 7);
  EXPECT_EQ(S(s), "a12xzEN");
  // Making room at the front shifts the very bytes that are to be inserted, so the source must be
  // followed or saved first.
  EXPECT_EQ(s.InsertChars(0, s.GetText(), 3), 10);  // own text
  EXPECT_EQ(S(s), "a12a12xzEN");
  HString e;
  EXPECT_EQ(e.InsertChars(0, "hello", 3), 3);
  EXPECT_EQ(S(e), "hel");
  EXPECT_EQ(e.InsertChars(0, nullptr, 3), 3);
}

TEST(HStringTest, TruncateAndDelete) {
  const struct {
    int index, count;
    const char* result;
  } deletes[] = {
      {0, 5, ""},   {5, 1, "hello"}, {7, 1, "hello"}, {-1, 2, "hello"},
      {3, 10, "hel"}, {1, 2, "hlo"}, {0, 1, "ello"},  {4, 1, "hell"},
      {2, 0, "hello"},
  };
  for (const auto& d : deletes) {
    HString s("hello");
    s.Delete(d.index, d.count);
    EXPECT_EQ(S(s), d.result) << d.index << "," << d.count;
  }
  HString t("hello");
  // A negative length, or one not below the current length, leaves the text as it is.
  EXPECT_EQ(t.Truncate(-1), 5);
  EXPECT_EQ(t.Truncate(5), 5);
  EXPECT_EQ(t.Truncate(9), 5);
  EXPECT_EQ(t.Truncate(2), 2);
  EXPECT_EQ(S(t), "he");
  EXPECT_EQ(t.Truncate(0), 0);
  HString n;
  EXPECT_EQ(n.Truncate(3), 0);
  EXPECT_EQ(n.Delete(0, 3), 0);
}

TEST(HStringTest, RemoveAndReplace) {
  // Matches do not overlap and inserted text is not searched again: "aaaa" gives two replacements
  // although the result "aa" contains the pattern. Replacing a text by itself still counts.
  const struct {
    const char* text;
    const char* oldText;
    const char* newText;
    int count;
    const char* result;
  } cases[] = {
      {"aaaa", "aa", "a", 2, "aa"},
      {"abcabc", "b", "", 2, "acac"},
      {"abcabc", "bc", "XYZW", 2, "aXYZWaXYZW"},
      {"abc", "abcd", "x", 0, "abc"},
      {"abc", "", "x", 0, "abc"},
      {"abab", "ab", "ab", 2, "abab"},
      {"aaa", "a", "aa", 3, "aaaaaa"},
      // "\\" occurs only as the trail byte of 表: not replaced.
      {"\x95\x5C\\", "\\", "/", 1, "\x95\x5C/"},
      {"x\x95\x5Cy", "\\y", "Z", 0, "x\x95\x5Cy"},
  };
  for (const auto& c : cases) {
    HString s(c.text);
    EXPECT_EQ(s.Replace(c.oldText, -1, c.newText, -1), c.count) << c.text;
    EXPECT_EQ(S(s), c.result) << c.text;
  }
  HString r("abcabcab");
  EXPECT_EQ(r.RemoveString("ab", -1), 3);
  EXPECT_EQ(S(r), "cc");
  HString whole("abc");
  EXPECT_EQ(whole.RemoveString(whole.GetText(), -1), 1);
  EXPECT_EQ(whole.GetLength(), 0);
  HString own("abcXabc");
  // Removing the first copy alters the bytes that the argument points to, so the pattern has to
  // survive the edit.
  EXPECT_EQ(own.RemoveString(own.GetText(), 3), 2);  // argument in own block
  EXPECT_EQ(S(own), "X");
  HString rep("a-b-c");
  // Old and new text both point into the string being changed: "-" is replaced by "b", which gives
  // "abbbc".
  EXPECT_EQ(rep.Replace(rep.GetText() + 1, 1, rep.GetText() + 2, 1), 2);
  EXPECT_EQ(S(rep), "abbbc");
  HString shared("a.b");
  HString copy(shared);
  // The longer result has to go to a new block, as the old one is shared.
  EXPECT_EQ(copy.Replace(".", -1, "::", -1), 1);
  EXPECT_EQ(S(shared), "a.b");
  EXPECT_EQ(S(copy), "a::b");
  HString n;
  EXPECT_EQ(n.Replace("a", -1, "b", -1), 0);
  EXPECT_EQ(copy.Replace(nullptr, -1, "b", -1), 0);
  EXPECT_EQ(copy.Replace("a", -1, nullptr, -1), 0);

  HString chars("a\\b\x95\x5C\\");
  // Two of the three backslash bytes are characters. The one left over is the second half of a
  // pair.
  EXPECT_EQ(chars.RemoveChar('\\'), 2);
  EXPECT_EQ(S(chars), "ab\x95\x5C");
  // Replacing a character by itself counts as 0, unlike the same case with Replace.
  EXPECT_EQ(chars.ReplaceChar('a', 'a'), 0);
  EXPECT_EQ(chars.ReplaceChar('b', 'c'), 1);
  HString sj("\x83\x41" "A");
  EXPECT_EQ(sj.ReplaceChar('A', 'B'), 1);
  EXPECT_EQ(S(sj), "\x83\x41" "B");
}

TEST(HStringTest, SetAt) {
  HString s("abc");
  // An index equal to the length appends.
  s.SetAt(3, 'x');
  EXPECT_EQ(S(s), "abcx");
  // The gap from 4 to 6 is filled with spaces, which makes the length 8.
  s.SetAt(7, 'y');
  EXPECT_EQ(S(s), "abcx   y");
  EXPECT_GE(s.GetCapacity(), 9);
  // Writing a NUL ends the text at that position.
  s.SetAt(1, '\0');
  EXPECT_EQ(S(s), "a");
  s.SetAt(-1, 'q');
  EXPECT_EQ(S(s), "a");
  // The text is "a", so positions 1 and 2 are padded first and the NUL then sets the length to 3.
  s.SetAt(3, '\0');
  EXPECT_EQ(S(s), "a  ");
  HString n;
  // A string without a block stays as it is, even at index 0, where another string would append.
  n.SetAt(0, 'x');
  EXPECT_TRUE(n.IsNull());
}

TEST(HStringTest, CaseAndTrim) {
  HString s("aB\x83\x61z\x83\x41");
  // Folding the trail byte 61 to 41 would turn one kana into another.
  s.MakeUpper();
  EXPECT_EQ(S(s), "AB\x83\x61Z\x83\x41");  // trail bytes untouched
  s.MakeLower();
  EXPECT_EQ(S(s), "ab\x83\x61z\x83\x41");
  s.SwapCase();
  EXPECT_EQ(S(s), "AB\x83\x61Z\x83\x41");

  HString t(" \t\r\nabc \x0B\x0C");
  t.TrimLeft();
  EXPECT_EQ(S(t), "abc \x0B\x0C");
  t.TrimRight();
  EXPECT_EQ(S(t), "abc");

  HString n("line\r\n");
  n.TrimNewline();
  EXPECT_EQ(S(n), "line");
  n = "line\n";
  n.TrimNewline();
  EXPECT_EQ(S(n), "line");
  // A lone carriage return stays; it is removed only together with the line feed behind it.
  n = "line\r";
  n.TrimNewline();
  EXPECT_EQ(S(n), "line\r");

  HString c("xxabxx");
  c.TrimLeftChar('x');
  EXPECT_EQ(S(c), "abxx");
  c.TrimRightChar('x');
  EXPECT_EQ(S(c), "ab");
  // The trail byte of 表 is '\': trimming '\' stops at the character.
  HString sj("\x95\x5C\\\\");
  sj.TrimRightChar('\\');
  EXPECT_EQ(S(sj), "\x95\x5C");
  sj.TrimRightChar('\\');
  EXPECT_EQ(S(sj), "\x95\x5C");

  HString ls("abababc");
  ls.TrimLeftString("ab");
  EXPECT_EQ(S(ls), "c");
  HString rs("cababab");
  rs.TrimRightString("ab");
  EXPECT_EQ(S(rs), "c");
  // "\x5C\x5C" at the end starts on a trail byte: not a whole copy.
  HString rsj("a\x95\x5C\x5C");
  rsj.TrimRightString("\x5C\x5C");
  EXPECT_EQ(S(rsj), "a\x95\x5C\x5C");
  HString fw("x\x81\x40\x81\x40");
  fw.TrimRightString("\x81\x40");
  EXPECT_EQ(S(fw), "x");
}

TEST(HStringTest, FindStepsOverDoubleByteCharacters) {
  // "表\" : the '\' at index 1 is a trail byte, the one at 2 is a character.
  HString s("\x95\x5C\\abc");
  EXPECT_EQ(s.Find("\\"), 2);
  EXPECT_EQ(s.Find("\\a"), 2);
  // The start index is inclusive, so a match right at 3 is found.
  EXPECT_EQ(s.Find("abc", 3), 3);
  EXPECT_EQ(s.Find("abc", 4), -1);
  EXPECT_EQ(s.Find("abc", -1), -1);
  EXPECT_EQ(s.Find("abc", 99), -1);
  EXPECT_EQ(s.Find(""), -1);
  EXPECT_EQ(s.Find(nullptr), -1);
  EXPECT_EQ(s.Find(s.GetText()), 0);
  EXPECT_EQ(s.FindChar('\\'), 2);
  EXPECT_EQ(s.FindChar('z'), -1);
  EXPECT_EQ(s.FindCharNoCase('B'), 4);
  EXPECT_EQ(s.ReverseFindChar('\\'), 2);
  EXPECT_EQ(s.ReverseFind("\\"), 2);
  HString only(kHyo);
  EXPECT_EQ(only.ReverseFindChar('\\'), -1);  // only a trail byte
  EXPECT_EQ(only.FindChar('\\'), -1);

  HString d("x\x83\x61y");  // ヂ, trail byte 'a'
  // The forward search folds every byte, so 83 41 finds 83 61. Case-free results on double-byte
  // text may therefore be another character.
  EXPECT_EQ(d.FindNoCase(kA), 1);  // trail bytes are folded
  EXPECT_EQ(d.Find(kA), -1);
  EXPECT_EQ(d.FindNoCase("A"), -1);  // 'a' here is a trail byte
  // The backward search compares pairs exactly (HStrNCmpNoCase).
  EXPECT_EQ(d.ReverseFindNoCase(kA), -1);
  EXPECT_EQ(d.ReverseFindNoCase(kDi), 1);
  EXPECT_EQ(d.ReverseFindCharNoCase('Y'), 3);

  HString r("abcabcab");
  EXPECT_EQ(r.ReverseFind("ab"), 6);
  // The second argument is a bound that excludes a match at that very index: 6 gives 3, 3 gives 0,
  // and 0 leaves nothing. A bound beyond the length of 8 finds nothing either.
  EXPECT_EQ(r.ReverseFind("ab", 6), 3);
  EXPECT_EQ(r.ReverseFind("ab", 3), 0);
  EXPECT_EQ(r.ReverseFind("ab", 0), -1);
  EXPECT_EQ(r.ReverseFind(HString("ca")), 5);
  EXPECT_EQ(r.ReverseFind("ab", 9), -1);
  EXPECT_EQ(r.ReverseFindNoCase("CA"), 5);
  EXPECT_EQ(r.FindOneOf("xc"), 2);
  // The result counts from the start of the text, not from the given index.
  EXPECT_EQ(r.FindOneOf("xc", 3), 5);
  EXPECT_EQ(r.FindOneOf("xyz"), -1);
  EXPECT_EQ(r.FindOneOf(""), -1);
  EXPECT_EQ(HString().Find("a"), -1);
}

TEST(HStringTest, Compare) {
  HString s("abc");
  EXPECT_EQ(s.Compare(""), 1);
  // Null counts as an empty text, which sorts before any text that is not empty.
  EXPECT_EQ(s.Compare(nullptr), 1);
  EXPECT_EQ(HString().Compare(""), 0);
  EXPECT_EQ(HString().Compare("a"), -1);
  EXPECT_EQ(s.Compare("abc"), 0);
  EXPECT_LT(s.Compare("abd"), 0);
  EXPECT_EQ(s.Compare("abd", 2), 0);
  EXPECT_EQ(s.CompareNoCase("ABC"), 0);
  EXPECT_EQ(s.CompareNoCase("ABD", 2), 0);
  EXPECT_LT(s.CompareNoCase("ABD"), 0);
  // Texts that differ only in a trail byte compare 1 whichever is greater.
  HString a(kA), di(kDi);
  // A result of 1 in both directions says only that the texts differ, so it cannot serve as an
  // order for them.
  EXPECT_EQ(a.CompareNoCase(kDi), 1);
  EXPECT_EQ(di.CompareNoCase(kA), 1);
  EXPECT_TRUE(HString("x") == "x");
  EXPECT_TRUE(HString() == "");
  EXPECT_TRUE(HString("a") < HString("b"));
}

TEST(HStringTest, NoCaseCompares) {
  // A count of -1 selects the comparison of whole texts. With a count of 1 the pair is cut, and
  // its lead byte alone compares equal.
  const struct {
    const char* a;
    const char* b;
    int n;
    int sign;
  } cases[] = {
      {"abc", "ABC", -1, 0},     {"abc", "abd", -1, -1},
      {"abd", "ABC", -1, 1},     {"ab", "abc", -1, -1},
      {"_", "A", -1, -1},  // folds to lower case: '_' < 'a'
      {"abcX", "ABCY", 3, 0},    {"\x83\x41z", "\x83\x41Z", -1, 0},
      {"\x83\x41", "\x83\x61", -1, 1}, {"\x83\x61", "\x83\x41", -1, 1},
      {"\x83\x41", "\x83\x61", 1, 0},  // the pair is cut: first byte only
      {"", "", -1, 0},           {"a", "", -1, 1},
  };
  for (const auto& c : cases) {
    const int r = c.n < 0 ? HStrCmpNoCase(c.a, c.b)
                          : HStrNCmpNoCase(c.a, c.b, c.n);
    // Only the sign is compared, since the table does not fix the size of the difference.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  EXPECT_EQ(HStrCmpNoCase(nullptr, nullptr), 0);
  // Null acts as an empty text, so the result is 0 less the folded letter.
  EXPECT_EQ(HStrCmpNoCase(nullptr, "B"), -'b');
  EXPECT_EQ(HStrCmpNoCase("B", nullptr), 'b');
  EXPECT_EQ(HStrNCmpNoCase("a", "b", 0), 0);
}

TEST(HStringTest, Substrings) {
  HString s("hello");
  // A negative index is raised to 0 without shortening the count, so (-3, 2) gives "he". A count
  // that is too large stops at the end, and a negative one gives nothing.
  const struct {
    int index, count;
    const char* result;
  } mids[] = {{2, 100, "llo"}, {-3, 2, "he"}, {6, 1, ""}, {5, 1, ""},
              {1, -1, ""},     {0, 5, "hello"}, {1, 3, "ell"}};
  for (const auto& m : mids)
    EXPECT_EQ(S(s.Mid(m.index, m.count)), m.result) << m.index << "," << m.count;
  // A result that covers the whole text shares the block instead of copying it, which the equal
  // pointers show.
  EXPECT_EQ(s.Mid(0, 5).GetText(), s.GetText());  // shares
  EXPECT_EQ(s.Mid(-1, 9).GetText(), s.GetText());
  EXPECT_EQ(S(s.Left(2)), "he");
  EXPECT_EQ(s.Left(5).GetText(), s.GetText());
  EXPECT_EQ(S(s.Left(-1)), "");
  EXPECT_EQ(S(s.Right(2)), "lo");
  EXPECT_EQ(s.Right(7).GetText(), s.GetText());
  EXPECT_EQ(S(s.MidToEnd(3)), "lo");
  EXPECT_EQ(s.MidToEnd(-2).GetText(), s.GetText());
  EXPECT_EQ(S(s.MidToEnd(6)), "");
  EXPECT_EQ(S(s.SpanIncluding("leh")), "hell");
  EXPECT_EQ(S(s.SpanIncluding("")), "");
  EXPECT_EQ(S(s.SpanExcluding("lo")), "he");
  // Without a set nothing is excluded, so the whole string comes back and shares its block.
  EXPECT_EQ(s.SpanExcluding(nullptr).GetText(), s.GetText());
  EXPECT_EQ(s.GetLastChar(), 'o');
  // The last character is a pair, and its lead byte is what is returned.
  EXPECT_EQ(HString("a\x93\xFA").GetLastChar(), '\x93');
  EXPECT_EQ(HString().GetLastChar(), '\0');
}

TEST(HStringTest, PrevCharWalksLeadBytes) {
  // 40 double-byte characters: more than the cursor's 32 entries.
  std::string text;
  // The trail byte FA also lies in the lead-byte range, so one look at the preceding byte cannot
  // tell where a character starts.
  for (int i = 0; i < 40; ++i) text += (i % 2) ? "\x83\x5C" : "\x93\xFA";
  // The cursor starts zeroed and is passed to each step of one backward walk; another text gets a
  // new one.
  HMbsPrevCharCache cache{};
  const char* begin = text.c_str();
  const char* p = begin + text.size();
  int steps = 0;
  while ((p = HMbsPrevChar(begin, p, &cache)) != nullptr) {
    ++steps;
    // The text has 80 bytes, so each step has to land two bytes lower: 78, 76 and so on down to 0.
    ASSERT_EQ(p, begin + text.size() - 2 * steps);
    if (p == begin) break;
  }
  EXPECT_EQ(steps, 40);
  HMbsPrevCharCache fresh{};
  EXPECT_EQ(HMbsPrevChar(begin, begin, &fresh), nullptr);

  // Mixed text: a, 表, \, ア, b
  const char mixed[] = "a\x95\x5C\\\x83\x41" "b";
  // The pairs occupy bytes 1 to 2 and 4 to 5, so these are the starts of the characters from the
  // last to the first.
  const int starts[] = {6, 4, 3, 1, 0};
  HMbsPrevCharCache c2{};
  const char* q = mixed + 7;
  for (int expected : starts) {
    q = HMbsPrevChar(mixed, q, &c2);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q - mixed, expected);
  }
  EXPECT_EQ(HMbsPrevChar(mixed, q, &c2), nullptr);
  // Without a cursor.
  EXPECT_EQ(HMbsPrevChar(mixed, mixed + 3, nullptr), mixed + 1);
}

TEST(HStringTest, PrevCharAgreesWithForwardParse) {
  // Bytes that can follow a lead byte (a byte below 0x40, 0x7F or above
  // 0xFC after a lead byte is taken as a character of its own when stepping
  // back), so the forward parse is the reference.
  const char alphabet[] = {'\x81', '\x9F', '\xE0', '\x5C', '\x40',
                           '\xFC', 'a',     '\xA0', '\x80'};
  unsigned seed = 11;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t n = next() % 90;
    for (size_t i = 0; i < n; ++i) text += alphabet[next() % 9];
    std::vector<size_t> starts;
    for (size_t i = 0; i < n;) {
      starts.push_back(i);
      // A lead byte in last place has no partner and counts as a character of its own.
      i += (HIsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < n) ? 2
                                                                          : 1;
    }
    HMbsPrevCharCache cache{};
    const char* b = text.c_str();
    const char* p = b + n;
    // The test comes before the decrement, so the unsigned index ends cleanly at 0 and an empty
    // text skips the loop.
    for (size_t k = starts.size(); k-- > 0;) {
      p = HMbsPrevChar(b, p, &cache);
      ASSERT_NE(p, nullptr) << "round " << round;
      ASSERT_EQ(static_cast<size_t>(p - b), starts[k]) << "round " << round;
    }
    EXPECT_EQ(HMbsPrevChar(b, p, &cache), nullptr);
  }
}

TEST(HStringTest, PrimitiveEdges) {
  EXPECT_EQ(HMbsStr(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(HMbsStr("a", nullptr), nullptr);
  const char* t = "abc";
  EXPECT_EQ(HMbsStr(t, t), t);
  const char* abcd = "abcd";
  // The length limits the pattern to "cd", so the bytes after it play no part.
  EXPECT_EQ(HMbsStrN(abcd, "cdXX", 2), abcd + 2);
  EXPECT_EQ(HMbsStrNNoCase(abcd, "CD", 2), abcd + 2);
  EXPECT_EQ(HMbsSearch(abcd, "c", 0, false), nullptr);
  // A lead byte followed by NUL ends the walk.
  EXPECT_EQ(HMbsChr("a\x83", 'b'), nullptr);
  EXPECT_EQ(HMbsStr("a\x83", "b"), nullptr);
  const char* abc = "abcabc";
  EXPECT_EQ(HMbsRStr(abc, "bc", -1, -1, -1), abc + 4);
  EXPECT_EQ(HMbsRStr(abc, "zz", -1, -1, -1), nullptr);
  EXPECT_EQ(HMbsRStr(nullptr, "zz", -1, -1, -1), nullptr);
  // A missing pattern gives the start of the text here, whereas the forward search answers null.
  EXPECT_EQ(HMbsRStr(abc, nullptr, -1, -1, -1), abc);
  // The bound of 4 leaves out the match that starts there, so the earlier one at 1 is returned.
  EXPECT_EQ(HMbsRStrNoCase(abc, "BC", 4, -1, -1), abc + 1);
  EXPECT_EQ(HMbsRChr(abc, 'a', -1), abc + 3);
  EXPECT_EQ(HMbsRChr(abc, 'a', 3), abc);
  EXPECT_EQ(HMbsRChrNoCase(abc, 'C', -1), abc + 5);
  EXPECT_EQ(HMbsRChr(nullptr, 'a', -1), nullptr);
  EXPECT_EQ(HMbsChrNoCase(abc, 'B'), abc + 1);
}

// The forward search written as the plain character walk, as a reference.
const char* WalkSearch(const char* text, const char* pat, size_t patLen,
                       bool noCase) {
  auto fold = [](unsigned char c) {
    // Only ASCII capitals fold. The function is applied to every byte, trail bytes included, just
    // as the search under test does.
    return (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<int>(c);
  };
  for (const char* p = text; *p;) {
    size_t i = 0;
    // Stopping at the text's NUL keeps the comparison from running past the end when the pattern
    // is longer than what is left.
    while (i < patLen && p[i] &&
           (noCase ? fold(p[i]) == fold(pat[i]) : p[i] == pat[i]))
      ++i;
    if (i == patLen) return p;
    if (HIsLeadByte(static_cast<unsigned char>(*p))) {
      // A lead byte before the NUL has no second half, and stepping by 2 would jump over the
      // terminator.
      if (!p[1]) return nullptr;
      p += 2;
    } else {
      ++p;
    }
  }
  return nullptr;
}

TEST(HStringTest, SearchAgreesWithCharacterWalk) {
  // 5C and 41 can be characters or trail bytes, so short texts already hold many false starts.
  const char alphabet[] = {'\x81', '\x5C', 'a', 'A', '\xE0', '\x41', 'x'};
  unsigned seed = 7;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text, pat;
    const size_t tn = next() % 12, pn = 1 + next() % 3;
    for (size_t i = 0; i < tn; ++i) text += alphabet[next() % 7];
    for (size_t i = 0; i < pn; ++i) pat += alphabet[next() % 7];
    for (bool noCase : {false, true}) {
      const char* got = HMbsSearch(text.c_str(), pat.c_str(), -1, noCase);
      const char* want = WalkSearch(text.c_str(), pat.c_str(), pn, noCase);
      ASSERT_EQ(got, want) << "round " << round << " noCase " << noCase;
    }
  }
}

std::string Ref(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The first vsnprintf only measures and uses up its argument list, so the second needs a list of
  // its own.
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // One more byte is reserved for the NUL that vsnprintf writes, and the resize below drops it
  // again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The arguments are evaluated twice, once by Format and once by Ref, so they must have no side
// effects. The string starts with text so that leftovers would show, and the length has to stay
// below the capacity to leave room for the NUL.
#define EXPECT_FORMAT(...)                           \
  do {                                               \
    HString s_("previous text");                     \
    s_.Format(__VA_ARGS__);                          \
    EXPECT_EQ(S(s_), Ref(__VA_ARGS__)) << #__VA_ARGS__; \
    EXPECT_LT(s_.GetLength(), s_.GetCapacity());     \
  } while (0)

TEST(HStringTest, FormatMatchesVsnprintf) {
  const std::string big(5000, 'x');
  EXPECT_FORMAT("%s", big.c_str());
  // This prints 301 digits before the point and six after it, 308 characters from a single short
  // conversion.
  EXPECT_FORMAT("%f", 1e300);
  EXPECT_FORMAT("%f", -DBL_MAX);
  EXPECT_FORMAT("%.2f|%10.3f|%-8.1f|", 3.14159, 2.5, -1.0);
  EXPECT_FORMAT("%d %i %u %x %X %o", -42, 7, 4000000000u, 255, 255, 8);
  EXPECT_FORMAT("%lld %llu %llx", -9000000000000000000ll,
                18000000000000000000ull, 0x123456789abcdefull);
  EXPECT_FORMAT("%ld %lu %zu", -1234567890123l, 9876543210ul, size_t{77});
  // The values are cut to the narrower type: 300 becomes 44 and 70000 becomes 4464.
  EXPECT_FORMAT("%hhd %hd", 300, 70000);
  // Each '*' takes an int from the arguments before the text itself, so "kl" is printed with width
  // 6 and precision 1.
  EXPECT_FORMAT("%5s|%-5s|%.2s|%*s|%-*.*s|", "ab", "cd", "efgh", 6, "ij", 6, 1,
                "kl");
  EXPECT_FORMAT("%c%c%5c", 'a', 'b', 'c');
  EXPECT_FORMAT("%e %E %g %G %a", 1.5e-300, 2.5e300, 0.0001, 1e20, 1.0);
  EXPECT_FORMAT("%#x %#o %+d % d %05d", 255, 8, 5, 5, 42);
  EXPECT_FORMAT("100%% sure %s", "yes");
  EXPECT_FORMAT("%0200d|%.150d", 1, 2);
  EXPECT_FORMAT("%p", static_cast<const void*>(&big));
  EXPECT_FORMAT("%Lf", 1e300L);
  EXPECT_FORMAT("%.*f", 40, 1.0 / 3);
  EXPECT_FORMAT("%s", "\x93\xFA\x96\x7B");
  EXPECT_FORMAT("no conversions at all");
}

TEST(HStringTest, FormatEdges) {
  HString s;
  // The volatile pointer keeps the compiler from seeing the null and treating the call specially.
  const char* volatile nullText = nullptr;
  s.Format("%s", nullText);
  EXPECT_EQ(S(s), "(null)");
  // "(null)" has six characters and needs a seventh byte for the NUL.
  EXPECT_GE(s.GetCapacity(), 7);
  const char* noFormat = nullptr;
  const char* emptyFormat = "";
  s.FormatV(noFormat, nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  s = "abc";
  s.FormatV(emptyFormat, nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  // An argument pointing into the string's own text.
  s = "hello";
  // The arguments point into the block that receives the output, so they have to be read before it
  // is overwritten.
  const char* own = s.GetData()->Text();
  s.Format("%s-%s", own, own + 1);
  EXPECT_EQ(S(s), "hello-ello");
  s.Format(s.GetText());
  EXPECT_EQ(S(s), "hello-ello");
  // Output of a shared string does not touch the other holder.
  HString a("keep");
  HString b(a);
  b.Format("%d", 5);
  EXPECT_EQ(S(a), "keep");
  EXPECT_EQ(S(b), "5");
  // A %c of 0 stops the length at the NUL.
  s.Format("ab%cde", 0);
  EXPECT_EQ(S(s), "ab");
}

TEST(HStringTest, ResizeAndBuffer) {
  HString s("ab");
  // Growing fills the new places with the given character; shrinking ignores it.
  s.Resize(5, '-');
  EXPECT_EQ(S(s), "ab---");
  s.Resize(1, '-');
  EXPECT_EQ(S(s), "a");
  // The caller writes straight into the block, so the stored length is out of date until
  // ReleaseBuffer measures the text up to its NUL.
  char* buf = s.GetBuffer(20);
  EXPECT_GE(s.GetCapacity(), 20);
  strcpy(buf, "filled");
  s.ReleaseBuffer();
  EXPECT_EQ(S(s), "filled");
}

TEST(HStringTest, OperatorsAndManyCopiesReleaseBlocks) {
  HString a("ab");
  HString b = a + "cd" + HString("ef") + 'g';
  EXPECT_EQ(S(b), "abcdefg");
  EXPECT_EQ(S("x" + a), "xab");
  b += a;
  b += "!";
  b += '?';
  EXPECT_EQ(S(b), "abcdefgab!?");
  // The last holder frees the block, which the pool hands out again.
  void* block;
  {
    HString x("some text");
    block = x.GetData();
    HString y(x), z(y);
    // Both copies share the block, so it is freed only when the third holder is destroyed.
    EXPECT_EQ(x.GetRefCount(), 3);
  }
  // The nine characters and their NUL took 16 bytes behind the header. The same size is requested,
  // with no allocation in between that could take the freed block first.
  void* again = HPoolAlloc(sizeof(HStringData) + 16);
  EXPECT_EQ(again, block);
  HPoolFree(again);
}

}  // namespace
