#ifndef ODB_HSTOREDRECORD_H_
#define ODB_HSTOREDRECORD_H_

// HStoredRecord: a few fields of a stored record read straight from its
// bytes, without making the object. A walk that looks at many objects only
// to test one value of each (a search through a tree whose nodes mostly do
// not match) reads that value here and makes the object only where it is
// needed.
//
// The record is read as a load reads it: its header with the load's checks,
// its data as HTarget::Read (and for records HRecord::Read) reads it, entry
// by entry, with the same buffer checks; so a record a load would refuse or
// fail on is refused here too, and the caller loads it and meets the same
// answer. Nothing else of the object is made: the values of other
// properties are read past.
//
// Only the stored fields are answered. A class that computes a value of
// that name itself, or whose Read does more than HTarget's or HRecord's,
// must be loaded: the caller knows which classes it asks about.

#include <cstdint>
#include <string_view>
#include <vector>

#include "VESKTools/HValue.h"

class HStoredRecord {
public:
    HStoredRecord() = default;
    HStoredRecord(const HStoredRecord&) = delete;
    HStoredRecord& operator=(const HStoredRecord&) = delete;

    // Takes the record read for oid (length bytes; they must stay valid
    // while it is looked at), forgetting the one taken before. False when
    // its header fails the load's checks (length, capacity, object ID, class
    // name).
    bool Split(uint32_t oid, const uint8_t* record, int32_t length);
    // The stored class name is name, byte for byte. Inline, so that a
    // literal's length is known where it is asked (a walk asks per record).
    bool IsClass(const char* name) const {
        return m_className != nullptr && name != nullptr &&
               std::string_view(m_className, static_cast<size_t>(m_classLength)) == name;
    }
    // The most relations one read keeps.
    static constexpr int32_t kMaxRelations = 3;

    // Reads the data as HTarget::Read (withItems: HRecord::Read) would and
    // keeps the last entry of the property and of each relation of the
    // given ASCII names (null: none; relations are numbered in the order
    // given, from 0), names compared as the objects' member maps compare
    // them (ASCII case ignored). False when that read would fail, or when a
    // stored name could be told from the ones asked for only by the
    // comparison that knows double-byte characters, or outside the buffers'
    // strict mode; the caller then loads the object.
    bool ReadFields(bool withItems, const char* property, const char* relation,
                    const char* relation1 = nullptr, const char* relation2 = nullptr);
    // After a ReadFields with items that answered true, which checked the
    // bytes: the first item of that ID in the stored order (the one
    // HRecord::GetItem finds), with its stored type word and, for a string,
    // its bytes in place (*text null when none are stored). False when the
    // record holds no such item.
    bool FindItem(uint32_t id, int32_t* type, const char** text, int32_t* length) const;
    // What FindProperty answers.
    enum class Found { kNo, kYes, kUnknown };
    // After a ReadFields that answered true: the last entry of the
    // property of that ASCII name, names compared as the member maps
    // compare them; its type and string bytes as FindItem gives them.
    // kUnknown when a stored name could be told from it only by the
    // comparison that knows double-byte characters.
    Found FindProperty(const char* name, int32_t* type, const char** text, int32_t* length) const;
    // One property's entry as FindProperty answers it.
    struct PropertyEntry {
        Found found = Found::kNo;
        int32_t type = 0;
        const char* text = nullptr;
        int32_t length = 0;
    };
    // FindProperty of each of count ASCII names in one walk of the
    // properties (entries[i] for names[i]): a walk asking a dozen names of
    // every record would read its properties a dozen times. False, entries
    // unset, where FindProperty would answer kUnknown for any of them.
    bool FindProperties(const std::string_view* names, int32_t count, PropertyEntry* entries) const;

    // Property names a walk asks of every record it reads, grouped by
    // length once: a read passes a stored name of no asked length with one
    // test and compares the others with the names of its length alone.
    class NameSet {
    public:
        // count ASCII names; the array must outlive the set.
        NameSet(const std::string_view* names, int32_t count);

    private:
        friend class HStoredRecord;
        const std::string_view* m_names;
        int32_t m_count;
        // Bit n: a name of n bytes (n < 64) is asked; longer ones are
        // looked for among all names.
        uint64_t m_lengths = 0;
        bool m_longNames = false;
        // The indexes of the names of n bytes (n < 64):
        // m_order[m_starts[n] .. m_starts[n + 1]).
        int32_t m_starts[65] = {};
        std::vector<int32_t> m_order;
        // Names of 1 to 16 bytes as the read compares them, a word or two
        // at a time (index as m_names): the name's bytes in the words a
        // stored name of that length is read into, and the bits that may
        // differ (0x20 of each letter, whose two cases fold together).
        struct Words {
            uint64_t word[2] = {};
            uint64_t mayDiffer[2] = {};
        };
        std::vector<Words> m_words;
    };
    // ReadFields and FindProperties of names in the one walk of the
    // properties that the read makes anyway: true, with entries[i] for
    // names[i], where both would answer true; false where either would
    // answer false (nothing of the record is then to be asked).
    bool ReadFields(bool withItems, const char* property, const char* relation,
                    const char* relation1, const char* relation2, const NameSet& names,
                    PropertyEntry* entries);

    bool HasProperty() const { return m_hasProperty; }
    // The property as a load makes it (a string is made on the first ask).
    const HValue& GetProperty() const;
    // GetProperty().IsEmpty(), without making a string: a walk that only
    // asks whether a value is set makes none.
    bool IsPropertyEmpty() const;
    // The property's text as a search compares it, in place in the record:
    // its bytes up to the first null byte; null (length 0) when the value
    // is empty, as HValue::IsEmpty answers for the value a load would make.
    // A value that is no string is made as the load makes it, and its
    // GetText is answered (valid until the next GetText of any value).
    const char* GetPropertyText(int32_t* length) const;
    // A stored string's bytes (text, length as FindProperty gives them) as
    // a search compares the loaded string: up to its first null byte; null
    // (*searchLength 0) when that leaves none.
    static const char* SearchText(const char* text, int32_t length, int32_t* searchLength);
    bool HasRelation(int32_t index = 0) const { return m_hasRelation[index]; }
    uint32_t GetRelationOID(int32_t index = 0) const { return m_relationOID[index]; }

    // For tests: off, ReadFields, FindItem and FindProperties read every
    // entry with the checked reads alone and compare names as they always
    // did, the reference the one-look entry reads are checked against; and
    // ReadFields with a NameSet reads, then walks the properties again with
    // FindProperties.
    static void SetQuickReads(bool on);

private:
    // ReadFields, with the names' entries found on the way when names is
    // not null.
    bool Read(bool withItems, const char* property, const char* relation, const char* relation1,
              const char* relation2, const NameSet* names, PropertyEntry* entries);

    const char* m_className = nullptr;
    int32_t m_classLength = 0;
    const uint8_t* m_data = nullptr;
    int32_t m_dataLength = 0;
    bool m_hasProperty = false;
    // A string property is kept as a view of the record (null when empty)
    // until GetProperty makes it; any other is made as it is read.
    bool m_propertyIsString = false;
    const char* m_propertyText = nullptr;
    int32_t m_propertyLength = 0;
    mutable bool m_propertyMade = false;
    mutable HValue m_property;
    bool m_hasRelation[kMaxRelations] = {};
    uint32_t m_relationOID[kMaxRelations] = {};
    // The sections a successful ReadFields checked (null: none read).
    const uint8_t* m_propertiesAt = nullptr;
    int32_t m_propertyCount = 0;
    const uint8_t* m_itemsAt = nullptr;
    int32_t m_itemCount = 0;
    // The first item entry of that read (when it has one).
    uint32_t m_firstItemID = 0;
    int32_t m_firstItemType = 0;
    const char* m_firstItemText = nullptr;
    int32_t m_firstItemLength = 0;
    const uint8_t* m_dataEnd = nullptr;
};

// The walk's look at the records its detached loads read
// (HDatabase::LoadDetached on the SQLite back end). While a scope is open on
// the thread, each well-formed record such a load is about to decode is
// shown to the scope's passOver first; when it answers true the load makes
// no object and answers null (*detached false), and the walk, which opened
// the scope, has kept what it needs of the record. Objects already loaded
// (changed ones among them) are not shown: they are read as they are in
// memory. Scopes nest; the innermost is asked.
class HStoredRecordScope {
public:
    using PassOverFunction = bool (*)(void* context, uint32_t oid, const uint8_t* record,
                                      int32_t length);
    HStoredRecordScope(PassOverFunction passOver, void* context);
    ~HStoredRecordScope();
    HStoredRecordScope(const HStoredRecordScope&) = delete;
    HStoredRecordScope& operator=(const HStoredRecordScope&) = delete;

    // For the back end: true when the open scope passes the record over.
    static bool PassOver(uint32_t oid, const uint8_t* record, int32_t length);

private:
    PassOverFunction m_passOver;
    void* m_context;
    HStoredRecordScope* m_previous;
};

class HDatabase;

// A detached load of oid with a scope of passOver open: a record stored and
// in memory nowhere is shown to passOver and never made into an object; one
// loaded or kept is answered as it is (a later load takes it from the
// cache). Nothing is loaded or shown on a back end that does not show
// stored records (HDatabase::ShowsStoredRecords).
void PassOverStoredRecord(HDatabase* database, uint32_t oid,
                          HStoredRecordScope::PassOverFunction passOver, void* context);

// Reads the stored record of oid with read, a callable (oid, record,
// length) -> bool, where it is in memory nowhere; read's answer, or false
// when the record was not shown (in memory, or not a well-formed record of
// a back end that shows them). A record read is passed over either way:
// one read refuses is loaded later where it is needed, and then meets what
// a load meets.
template <class Read>
bool ReadStoredRecord(HDatabase* database, uint32_t oid, const Read& read) {
    struct Call {
        const Read* read;
        bool answer;
    } call{&read, false};
    PassOverStoredRecord(
        database, oid,
        [](void* context, uint32_t id, const uint8_t* record, int32_t length) {
            auto* call = static_cast<Call*>(context);
            call->answer = (*call->read)(id, record, length);
            return true;
        },
        &call);
    return call.answer;
}

#endif  // ODB_HSTOREDRECORD_H_
