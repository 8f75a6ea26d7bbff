#ifndef QORINOBJECT_ADDRESS_HADDRESSIMPORT_H_
#define QORINOBJECT_ADDRESS_HADDRESSIMPORT_H_

// Card import: one person or company card per line of an import file. The
// caller reads the file and splits each line into column texts; the readers
// below take the columns one at a time (a position that each moves on) and
// append them, trimmed, to a named value list under the names the company
// and person forms use, so an imported card passes every rule of the form.
//
// Rows are outside input: every column is read through the position (a
// short line leaves the later values absent, extra columns are ignored),
// names never reach a path, and a row that fails stores nothing of itself.

#include <cstdint>

#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"

class HObject;

// Appends the next column, trimmed, under name; nothing when none is left.
void ReadImportColumn(const HStringList& columns, HPosition& position, const char* name,
                      HProperties& values);
// The same under the decimal definition ID.
void ReadImportItemColumn(const HStringList& columns, HPosition& position, uint32_t itemID,
                          HProperties& values);
// The same unless the settings child `field` has a non-empty "Disable": a
// switched-off field has no column, so the position stays.
void ReadImportFieldColumn(const HStringList& columns, HPosition& position, const char* name,
                           HProperties& values, HObject* settings, const char* field);
// The member column: user names separated by ";", trimmed, empty pieces
// skipped; each appends "Members" := the user's ID. 0 at the first name no
// user has (the earlier members stay appended), else 1.
int32_t ReadImportMembersColumn(const HStringList& columns, HPosition& position,
                                HProperties& values);
// The first user of the system's "Users" whose "Name" equals the name
// (ASCII case-insensitive), or null.
HObject* FindUserByName(const char* name);
// The first company under the name's name key (HServerException 10201 when
// there is none) with exactly this "Name", "Section" (unless the field is
// off) and book (0: no "Book"); its object ID, or 0.
uint32_t FindImportCompany(uint32_t bookID, const char* name, const char* section,
                           HProperties& values);
// The company's users := the "Members" values: users leaving lose the card
// in their company index, users joining gain it. 501 for an unknown card.
void SetCompanyUsers(uint32_t cardID, HProperties& values);

// Import one row. Options: "BID", "Private" (persons), "UseBizTool" (map,
// route and code columns), "Available" "Report" (member column), "Prefix",
// "PrefixSuffix". Answers 0 when stored, -1 without options, 15112 for an
// unknown member, 15124 for a sign of another book's company, else the
// code of the exception that refused the row.
int32_t ImportPersonRow(const HStringList& row, HProperties* options);
int32_t ImportCompanyRow(const HStringList& row, HProperties* options);
// Off: a person row's form is checked again when its card is made, as
// CreatePerson checks (for tests that compare both ways). On unless set.
void SetImportPersonCheckedOnce(bool on);
// Off: the name key that found a row's company is made again when the
// row's company form is checked (for tests that compare both ways). On
// unless set.
void SetImportNameKeyOnce(bool on);

#endif  // QORINOBJECT_ADDRESS_HADDRESSIMPORT_H_
