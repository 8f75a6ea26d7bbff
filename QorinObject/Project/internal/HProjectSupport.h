#ifndef QORINOBJECT_PROJECT_INTERNAL_HPROJECTSUPPORT_H_
#define QORINOBJECT_PROJECT_INTERNAL_HPROJECTSUPPORT_H_

// Small helpers shared by the project sources only: interface casts, the
// login user and the run's clock, bounded walks over stored collections and
// the HTML escaping of inserted texts.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HLoginUser.h"

class HCGIArgs;
class HHashMapStringToValue;

namespace project_detail {

// Interface kinds of the persistence idiom.
constexpr int32_t kTargetKind = 2;
constexpr int32_t kVectorKind = 3;
constexpr int32_t kRecordKind = 4;
constexpr int32_t kCollectionKind = 5;
constexpr int32_t kMapKind = 7;
// Relation kinds: one-to-many and many-to-many.
constexpr int32_t kOneToMany = 2;
constexpr int32_t kManyToMany = 3;

// Names are matched against long lists of words, and most differ from a
// word at the first or second byte ("Name" against "Notify", "Next"): that
// is answered here without the call. The words are ASCII, so a name whose
// first byte folds to a word's first byte holds a single-byte character
// there, and its second byte is compared folded, as the call would.
inline bool Is(const char* name, const char* word) {
    if (name == nullptr) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (fold(name[0]) != fold(word[0])) return false;
    if (word[0] == '\0') return true;
    return fold(name[1]) == fold(word[1]) && HStrCmpNoCase(name, word) == 0;
}
using ::AsVector;
inline HPersist* AsPersist(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
}

// The related object of that name on a stored target, or null (never made).
HObject* RelationOf(HObject* object, const char* name);
// The stored class name of a stored object, "" otherwise.
const char* ClassNameOf(HObject* object);

// Whether the vector holds the ID as an integer value.
bool VectorHasID(HVector* vector, uint32_t id);
// Removes every integer value equal to the ID.
void RemoveID(HVector* vector, uint32_t id);

// The login user's ID, 0 when nobody is logged in.
using ::LoginUserID;
// The login user's "Name" (empty without one).
HString LoginUserName();
// The run's time stamp and its local date (today).
int32_t RequestTime();
HDate Today();
// True on the web road (the request has a method); a command-line run is
// never refused by the rights checks.
bool IsWebRequest();

// The system "Users" collection (501 when missing) and one of its users.
HCollection* SystemUsers();
HObject* FindSystemUser(uint32_t userID);

// The project record of the Project database's "Projects" map and the
// entry of a project's "Users" map, found without creating anything.
HObject* FindProjectRecord(uint32_t pid);
HObject* FindProjectUserEntry(HObject* project, uint32_t userID);

// The request argument of that name (no case), or the empty value.
const HValue& ArgumentValue(HCGIArgs& args, const char* name);

// Appends text to out with "<", ">", the double quote and the apostrophe as
// character references ("&" stays, as everywhere in the pages).
void AppendEscaped(HString& out, const char* text);

// A value read as a date; anything that is not a date (or date-time) reads
// as the unset date.
HDate DateOf(const HValue& value);

// A day given to an operation is valid when it is set (year not -32768,
// month 1-12) and a real calendar day.
bool IsGivenDate(const HDate& date);
// HServerException 10401 unless both days are valid and first <= last.
void CheckDates(const HDate& first, const HDate& last);
// The project's last-change stamp at the request time.
void StampProject(HObject* project);
// Queues the removal of the data file "Project/<id>" (a logo, a document's
// or a comment's file) for the commit.
void QueueProjectFileDeletion(uint32_t id);

// Visits the members of a collection in its order, at most its count of
// them, so a damaged list cannot make the walk endless; visit answers false
// to stop.
template <class F>
void WalkCollection(HCollection* collection, F visit) {
    if (collection == nullptr) return;
    int32_t guard = collection->GetCount();
    HIterator* it = collection->GetIterator();
    while (guard-- > 0 && it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member != nullptr && !visit(member)) break;
    }
}

// Guards one walk over a stored tree: a record entered twice means the
// stored links lead back into themselves (a corrupt parent link), which
// raises HDatabaseException instead of looping.
class TreeWalkGuard {
public:
    void Enter(HObject* node);

private:
    std::unordered_set<HObject*> m_seen;
};

// The members of a collection, taken before a walk that changes lists
// (bounded by the collection's count).
std::vector<HObject*> MembersOf(HCollection* collection);

}  // namespace project_detail

#endif  // QORINOBJECT_PROJECT_INTERNAL_HPROJECTSUPPORT_H_
