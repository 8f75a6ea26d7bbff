#ifndef SERVER_HFIELDPARSERS_H_
#define SERVER_HFIELDPARSERS_H_

// Parsers of date, time and date-time request fields ("2011/4/1", "9:30",
// "2011/4/1 9:30"), the check of required fields for blanks, and the tidying
// of a directory path typed by a user. Numbers are read as strtol reads
// them (leading white space and a sign accepted, reading stops at the first
// non-digit, no digits read as 0). The parsers never raise: a false answer
// may leave the out record partly filled.

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"

bool ParseDateText(const HString& text, HDate& date);
// 24:00 and 24:00:00 are valid; 24:01 is not.
bool ParseTimeText(const HString& text, HTime& time);
// Date, the first space, time.
bool ParseDateTimeText(const HString& text, HDateTime& dateTime);
// HServerException 10204 when the text is empty or holds only ASCII white
// space and full-width spaces (0x81 0x40).
void CheckNotBlank(const HString& text);
// Blanks stripped, "\\" to "/", "//" folded, one trailing "/" dropped.
void NormalizeDirectoryPath(HString& path);

#endif  // SERVER_HFIELDPARSERS_H_
