#ifndef QORINOBJECT_PROJECT_HPROJECTIMPORT_H_
#define QORINOBJECT_PROJECT_HPROJECTIMPORT_H_

// Filling a project from import records: one record per line, its first
// field naming the kind ("Project", "Theme", "Task", "Item", "Link",
// "Milestone", compared without case). Each record becomes a property list
// handed to the project operations, which check the rights: on the web road
// a record for a project the login user may not change raises their
// HServerException 10103 before anything changes.

#include <cstdint>

class HCGIArgs;
class HStringList;

// Imports one record into the project named by the argument "PID"; "New"
// not empty admits "Item", "Link" and "Milestone" records, "Off" not empty
// adds tasks without notices. Answers 0 (done or nothing to do), -1 (no
// argument list or no "PID"), 10204 (a required field is missing), 10401
// (a date field is no date), 16209 (unknown kind), 16211 (a user is not
// found, or is no member where one must be), 16212 (a theme path does not
// resolve) or 16213 (a private project while private projects are off).
// Exceptions of the project operations pass through unchanged.
int32_t ImportProjectRecord(const HStringList& record, HCGIArgs* args);

// The object ID of the node a theme path names: names separated by "\",
// the first equal to the project's name (case-sensitive), each further one
// a child theme of the node reached so far; every name but the last loses
// its trailing blanks. 0 when the path does not resolve.
uint32_t ResolveThemePath(uint32_t pid, const char* path);

#endif  // QORINOBJECT_PROJECT_HPROJECTIMPORT_H_
