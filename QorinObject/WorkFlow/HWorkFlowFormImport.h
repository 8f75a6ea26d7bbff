#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWFORMIMPORT_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWFORMIMPORT_H_

// Building a workflow form from a form file, record by record.
//
// The front end splits the file into records of text fields and hands them
// over in file order after BeginWorkFlowFormImport. Three layouts are read:
// format 4 (no header: form record of seven fields, route record of name/ID
// pairs, item records), and formats 5 and 6 (header mark, form record,
// subject record, one record per route step, "[Items]", item records).
//
// The import state (record counter, format, form, "[Items]" seen, decision
// step seen, file item ID -> new item OID map) is one per process; it is
// reset by BeginWorkFlowFormImport and when the system object closes, so
// one request never continues another's import.
//
// Rights: on a web request both operations need a login user who is a
// workflow manager and may manage the form being filled; the record import
// answers 16308 otherwise, BeginWorkFlowFormImport raises it (10102 without
// login). A command-line run passes.

#include <cstdint>

class HStringList;

// A new, empty form ("Object" appended to WorkFlow > "Forms"); starts the
// import state over with it and answers its OID.
uint32_t BeginWorkFlowFormImport();

// Reads one record; answers 0 or an error code (the caller stops at the
// first non-zero answer): 10204 empty form, step or item name; 10401 an
// item's default date is no date; 502 the form being filled is gone; 16308
// refused; 16323 unknown first record, short item record or unknown
// calculation type; 16324 unknown item type; 16325 fewer option or term
// fields than announced. A record without any field raises
// HMemoryException. What was made before a non-zero answer stays in memory.
int32_t ImportWorkFlowFormRecord(const HStringList& record);

// Forgets the import in progress (the system object's close calls this).
void ResetWorkFlowFormImport();

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWFORMIMPORT_H_
