#ifndef QORINOBJECT_MAIL_HMAILADDRESS_H_
#define QORINOBJECT_MAIL_HMAILADDRESS_H_

// Splitting one address text of a mail header into its display name and its
// bare address, for the mail objects, the mail histories and the address
// book.

#include <cstdint>

class HString;

// Splits `text`:
//   Name <addr>, "Name" <addr>, <addr> Name  -> the name, addr
//   addr (Name)                              -> the name, addr
//   addr                                     -> name left as it was, addr
// The searches for '<', '>', '(', ')' and '"' step over Shift_JIS
// double-byte characters; a quoted name wins over the text around the
// angle brackets. The address is trimmed of blanks on both sides.
void SplitMailAddress(const char* text, HString& name, HString& address);

// SplitMailAddress of the `length` bytes at text (a piece of a longer text),
// without a copy of them.
void SplitMailAddressChars(const char* text, int32_t length, HString& name, HString& address);

// The same split made with a copy of the text and one search per mark: the
// way SplitMailAddress takes when the text lies inside name or address, and
// a reference for tests.
void SplitMailAddressByCopies(const char* text, HString& name, HString& address);

#endif  // QORINOBJECT_MAIL_HMAILADDRESS_H_
