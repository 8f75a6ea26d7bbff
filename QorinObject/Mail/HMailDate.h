#ifndef QORINOBJECT_MAIL_HMAILDATE_H_
#define QORINOBJECT_MAIL_HMAILDATE_H_

// Dates of received mails: an RFC 822 "Date" text turned into a 32-bit time
// stamp (seconds since 1970, UTC), with the table of 63 time-zone
// abbreviations that mail programs write instead of a numeric offset, and
// the small token readers the parse is made of. Nothing here throws except
// the list functions, which raise what the pool raises when memory runs out.

#include <cstdint>

class HPtrList;
class HString;

// One entry of a time-zone list: minutes east of Greenwich and the name,
// copied with a 16-byte limit (at most 15 characters and the NUL).
struct HTimeZoneEntry {
    int32_t minutes;
    char name[16];
};

// Parses a mail date ("[Day,] D Mon YY[YY] hh:mm[:ss] [zone]"). The text is
// a working copy that the parse consumes. On success stores the time stamp
// and answers true; every failure answers false and leaves `stamp` as it
// was. A zone ("+hhmm", "-hhmm" or a name of the table; an unknown name is
// UTC) gives the UTC time of the text; without one the text is local time.
bool ParseMailDate(int32_t& stamp, HString& text);

// Appends the 63 entries of the table to `list` (HTimeZoneEntry*, owned by
// the list's user, freed with FreeTimeZoneList).
void BuildTimeZoneList(HPtrList& list);
// Deletes every entry and empties the list.
void FreeTimeZoneList(HPtrList& list);
// Appends an entry; a null or empty name is ignored.
void AddTimeZone(HPtrList& list, int32_t minutes, const char* name);
// Minutes of the first entry whose name equals `name` without regard to
// ASCII case; 0 for none, a null or an empty name.
int32_t FindTimeZoneOffset(const HPtrList& list, const char* name);
// The same over the built-in table, without building a list.
int32_t FindStandardTimeZoneOffset(const char* name);

// 1 to 12 for "Jan" to "Dec" (whole words, ASCII case ignored), else 0.
int32_t LookupMonthNumber(const char* text);

// Finds the first `separator` byte of `text`, stepping over Shift_JIS
// double-byte characters. Without one: false, nothing changed. Otherwise
// `part` receives the bytes before it and `text` becomes what follows it
// with leading blanks removed.
bool TakeToken(HString& text, char separator, HString& part);
// TakeToken, and the part read as a decimal number (its leading digits, 0
// when there are none).
bool TakeNumber(HString& text, char separator, int32_t& number);

#endif  // QORINOBJECT_MAIL_HMAILDATE_H_
