#ifndef ODB_HDATABASE_H_
#define ODB_HDATABASE_H_

// HDatabase: an open object database. It hands out stored objects by object
// ID, keeps each loaded object once (in the back end's object cache), tracks
// new, modified and removed objects, and writes all changes in one commit.
// It is abstract: a storage back end implements the operations from Open to
// GetLastOID, Write, UnloadAll and LoadRoot, and keeps these duties:
//   - Open sets the mode and stores LoadRoot's result as the root; a store
//     whose root (ID 1) cannot be loaded is closed again (error cause 6).
//   - Close runs ClearObjects and sets mode 0.
//   - Commit refuses modes 0 and 1 and otherwise calls RunCommit.
//   - Load returns a cached object as it is; a new load makes the object
//     with DecodeRecord, caches it, sets its ID, position and capacity and
//     adds one reference.
//   - AssignOID takes the object off the new-objects list (TakeOffNewList).
//   - Remove and Unload accept only objects of this database.
//   - Write walks the modified list in order (each record made with
//     EncodeRecord), clears each modified flag, empties the list, then
//     applies and empties the removed entries.
// Every database's root is an HTarget of stored class "Object", object ID 1.
// The database owns every object it hands out; callers never delete them.

#include <cstdint>
#include <unordered_map>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HHashMap.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

class HFileException;
class HObject;
class HObjectRegisterBase;
class HPersist;
class HTarget;

class HDatabase {
public:
    // Open modes.
    static constexpr int32_t kClosed = 0;
    static constexpr int32_t kReadOnly = 1;
    static constexpr int32_t kReadWrite = 2;

    HDatabase() = default;
    HDatabase(const HDatabase&) = delete;
    HDatabase& operator=(const HDatabase&) = delete;
    // Deletes objects still on the new-objects list and frees the buffer and
    // the lists; a back end closes its store in its own destructor.
    virtual ~HDatabase();

    // Opens an existing store and loads the root; 0 when already open, when
    // the store does not exist or its root cannot be loaded. option and
    // companion are back-end options (SQLite: busy time-out in seconds and
    // parent database). error, when given, receives the failure's cause.
    virtual int32_t Open(const char* path, int32_t mode, HFileException* error = nullptr,
                         int32_t option = 0, HDatabase* companion = nullptr) = 0;
    // Creates a new store (0 when open, when mode < 2 or the store exists),
    // makes the root, commits, closes and opens it again.
    virtual int32_t Create(const char* path, int32_t mode, HFileException* error = nullptr) = 0;
    // Drops every object and closes the store; unsaved changes are lost.
    virtual int32_t Close(HFileException* error = nullptr) = 0;
    // Close of an open store; true also when it was not open. False when the
    // close failed: the changes its last COMMIT carried did not reach the
    // file, which keeps what it held before them.
    bool CloseIfOpen();
    virtual int32_t FileExists(const char* path) = 0;
    // Writes all changes; 1 on success. 0 for a closed or read-only
    // database. A failing write closes the database (changes lost) and
    // answers 0; HToolsException 5 from an oversized object reaches the
    // caller before anything is written, with the database still open.
    virtual int32_t Commit(int32_t option) = 0;
    virtual void Reopen() = 0;
    virtual int32_t ContainsOID(uint32_t oid) = 0;
    // The object of that ID, loaded once and then cached; null when closed,
    // missing, malformed or of an unregistered class. *newlyLoaded becomes
    // 1 for a fresh load (callers set it to 0 first). A fresh load comes
    // with one reference.
    virtual HPersist* Load(uint32_t oid, int32_t* newlyLoaded = nullptr) = 0;
    // For a walk that looks at many objects once each and keeps none of them
    // (a search's count): the object of oid as Load answers it, except that
    // an object not loaded yet is decoded (same checks, same errors) without
    // entering the cache, and *detached is set. Such an object is the
    // caller's to hand to ReleaseDetached once it has been looked at; the
    // walk then makes no cache entry and no unload per object. Back ends
    // without detached loads answer Load (*detached false).
    virtual HPersist* LoadDetached(uint32_t oid, bool* detached);
    // True where LoadDetached shows a record in memory nowhere to the open
    // HStoredRecordScope before decoding it; elsewhere a walk reading
    // stored records would load every object it looks at, and must not.
    virtual bool ShowsStoredRecords() const { return false; }
    // After the look at a detached object: one that was changed meanwhile
    // (or whose loaded children were) joins the cache, as Load would have
    // left it, and is answered; otherwise its loaded children are unloaded,
    // it is deleted (or emptied and kept for the next detached load of its
    // class: KeepSpare) and null is answered.
    virtual HPersist* ReleaseDetached(HPersist* object);
    // Where a walk that tests objects from their stored bytes (through
    // HStoredRecord, making none) finds object oid, without loading it:
    //   kStored: not loaded; *record, *length receive the stored record a
    //     load would decode now;
    //   kLoadedAsStored: loaded without changes, so it is what decoding its
    //     stored record (given as for kStored) makes, as an unload and a new
    //     load would show;
    //   kLoaded: loaded (changed, removed, or its bytes not at hand): Load
    //     answers it as it is;
    //   kUnknown: not loaded, bytes not at hand: only a load can tell.
    // The bytes stay valid until the next load or look of this database.
    // Back ends without such reads answer kUnknown.
    enum class Placed { kUnknown, kStored, kLoadedAsStored, kLoaded };
    virtual Placed LookUpStored(uint32_t oid, const uint8_t** record, int32_t* length);
    // Frees the ID of a stored object of this database, records the removal
    // for the next commit and deletes the object.
    virtual int32_t Remove(HPersist* object) = 0;
    virtual int32_t RemoveByOID(uint32_t oid) = 0;
    // Deletes an unmodified object of this database and forgets it in the
    // cache; 1, else 0. The stored data stays.
    virtual int32_t Unload(HPersist* object) = 0;
    // Open database and object without ID: next ID, into the cache, off the
    // new-objects list; 1, else 0. When no ID is left (the last one was
    // 2^32 - 1) it raises (HFileException 1) and the object stays new.
    virtual int32_t AssignOID(HPersist* object) = 0;
    virtual int32_t Compact(const char* path) = 0;
    virtual uint32_t GetLastOID() = 0;
    virtual int32_t GetErrorCode();
    virtual const char* GetErrorText();
    virtual void Write() = 0;
    virtual void UnloadAll() = 0;
    virtual HTarget* LoadRoot() = 0;
    // The modified list or the removed entries are not empty.
    virtual int32_t HasChanges();
    // A walk that loads many objects, mostly in ascending (or descending)
    // object-ID order, runs between these two (through HSequentialLoads;
    // scopes nest). A back end may then read the rows near a load in one
    // go. What Load answers is the same either way.
    virtual void BeginSequentialLoads() {}
    virtual void EndSequentialLoads() {}
    // Makes what Commit wrote durable: a back end that holds its commits in
    // an open transaction ends it (the changes reach the file, synced) and
    // begins the next one. 1 on success (base: 1, a commit is in the file
    // already); 0 when ending it failed, the database then closed with its
    // changes lost, as after a failed Commit.
    virtual int32_t CommitToFile() { return 1; }
    // Deletes the file or directory at path (a symbolic link itself, never
    // what it names) once the removal of object oid is in the file, so that
    // no stored object ever names a deleted file, also when the process dies
    // between the two. True when the back end took it on; false when it
    // cannot tie the two (base), and the caller deletes the file its own way.
    virtual bool DeleteWithObject(uint32_t /*oid*/, const char* /*path*/) { return false; }

    // A new object of the stored class on the new-objects list; null for an
    // unregistered name.
    HPersist* CreateObject(const char* className);
    // The root becomes a new "Object", attached at once (ID 1 in a new store).
    void CreateRoot();
    // Commit and CommitToFile; on success drop every object and load the
    // root again. Long jobs call it after each batch: what it answers 1 for
    // is in the file, and stays there when the process dies later. Every
    // pointer to an object of this database held by a caller is invalid
    // afterwards. 1 when the root was loaded again.
    int32_t CommitAndReload(int32_t option);

    // Object-ID bounds of B-tree nodes kept across CommitAndReload, so that
    // the reloaded nodes need not load their subtrees to learn them again.
    // While the reload drops the committed objects (IsKeepingOIDBounds), a
    // node that knows the bounds of the object IDs below it hands them
    // over (KeepOIDBounds); decoded again, it takes them back once
    // (TakeOIDBounds answers them only for the object DecodeRecord is
    // reading). An object's removal forgets its bounds (ForgetOIDBounds),
    // and so does every other drop of the objects (close, rollback, a
    // failed commit: ClearObjects outside CommitAndReload) or of the
    // store's written rows (ForgetAllOIDBounds), since the stored nodes may
    // then differ from those the bounds were learnt from.
    bool IsKeepingOIDBounds() const { return m_keepingOIDBounds; }
    // True while a reload drops the committed objects and those of classes
    // that may be kept (HKeptAcrossReload) may stay: from the second reload
    // of an open on, as only the objects loaded after a reload come from the
    // pool (see SlabFor).
    bool IsKeepingObjects() const { return m_keepingOIDBounds && m_reloaded; }
    // The slab for what an operation builds into this database's objects
    // (a new record, its items and texts, the index entries it adds): the
    // slab its loads decode into until its first reload, then the pool, as
    // for objects that may be kept. Built there, a new record lies next to
    // its items as a loaded one does, instead of on blocks the free lists
    // hand out from all over the pool, and the close that drops it empties
    // whole chunks.
    HPoolArena* SlabForEdits() { return m_reloaded ? nullptr : &m_arena; }
    void KeepOIDBounds(uint32_t oid, uint32_t low, uint32_t high);
    bool TakeOIDBounds(const HPersist* object, uint32_t* low, uint32_t* high);
    void ForgetOIDBounds(uint32_t oid);
    void ForgetAllOIDBounds() { m_keptOIDBounds.clear(); }
    // The number of nodes whose bounds are kept (for tests).
    size_t GetKeptOIDBoundsCount() const { return m_keptOIDBounds.size(); }
    int32_t SetRootChild(HObject* object, const char* name);
    int32_t RemoveRootChild(const char* name);
    HObject* GetRootChild(const char* name);
    // Removed entries emptied; new objects deleted; modified list emptied
    // without writing; UnloadAll; root null.
    void ClearObjects();
    // ComputeCapacity of every modified object.
    void PrepareCommit();
    // The database's shared copy of the property name held in the length
    // bytes at text, so that its objects (loaded, or given properties by
    // SetNamed) key their properties with one text block per name; null once the table holds kMaxSharedNames
    // (the caller then makes its own copy). Emptied by ClearObjects.
    const HString* ShareName(const char* text, int32_t length);

    // The name and access kind under which the data system keeps this
    // database; the system object opens it by them (HSystem::OpenDatabaseOf).
    // Access kinds: 1 always read-only, 2 read-write, anything else
    // read-write on a POST request and read-only otherwise.
    void SetPreset(const char* name, int32_t kind) {
        m_presetName.AssignChars(name, -1);
        m_presetKind = kind;
    }
    const HString& GetPresetName() const { return m_presetName; }
    int32_t GetPresetKind() const { return m_presetKind; }

    int32_t GetMode() const { return m_mode; }
    int32_t IsOpen() const { return m_mode != kClosed; }
    HTarget* GetRoot() const { return m_root; }
    HDatabaseBuffer& GetBuffer() { return m_buffer; }
    HPtrList& GetNewObjects() { return m_newObjects; }
    HPtrList& GetModifiedObjects() { return m_modifiedObjects; }
    HDWordArray& GetRemovedEntries() { return m_removed; }

protected:
    // The part of Commit shared by the back ends: refuses modes 0 and 1,
    // PrepareCommit unguarded, Write guarded (an HException closes the
    // database and answers 0).
    int32_t RunCommit();

    // Fills the buffer with the record of object: a zero-filled region of its
    // capacity holding
    //   int32  capacity (total bytes, header included)
    //   uint32 object ID
    //   int32  n, then n bytes of the stored class name (no NUL)
    //   the object's data as its Write produces it
    //   zero filler up to the capacity
    // ComputeCapacity must have run. Answers the capacity.
    int32_t EncodeRecord(HPersist* object);

    // Makes the object stored as record (length bytes, laid out as above)
    // under oid: null when the header is malformed (shorter than 12 bytes, a
    // capacity that differs from length when checkLength is set, another
    // object ID, a name length outside the record) or the class is not
    // registered. The object reads from an attached view of the bytes after
    // the name; an exception from its Read deletes it and reaches the
    // caller. *capacity receives the capacity field. The object is not
    // cached and gets no ID here. With reuse set (a detached load), the
    // record is read into the spare object when the class's registry entry
    // made it, and the object answered is remembered for KeepSpare.
    HPersist* DecodeRecord(uint32_t oid, const uint8_t* record, int32_t length, bool checkLength,
                           int32_t* capacity, bool reuse = false);
    // Takes back the object a detached load decoded last, once it has been
    // looked at: unreferenced, on no list, unmodified, its children
    // unloaded and emptied by its ClearForReuse, it becomes the spare (the
    // spare before it is deleted) and 1 is answered; otherwise 0, nothing
    // is kept, and the caller deletes the object as before. A walk of
    // detached loads so makes and frees one object per class instead of
    // one per record.
    int32_t KeepSpare(HPersist* object);
    // Deletes the spare (also done by ClearObjects and the destructor).
    void DropSpare();

    // List bookkeeping through the object's remembered list position.
    // TakeOffNewList runs before the object receives its ID.
    void TakeOffNewList(HPersist* object);
    void TakeOffModifiedList(HPersist* object);

    void SetMode(int32_t mode) { m_mode = mode; }
    void SetRoot(HTarget* root) { m_root = root; }

private:
    friend class HPersist;

    HPtrList m_newObjects;
    HPtrList m_modifiedObjects;
    HDWordArray m_removed;
    int32_t m_mode = kClosed;
    HTarget* m_root = nullptr;
    HDatabaseBuffer m_buffer;
    HString m_presetName;
    int32_t m_presetKind = 0;
    // Property names shared by the database's objects (each entry's value is the
    // entry ShareName answered next after it the last time, or null), and
    // the one ShareName answered last (null when none since the table was
    // emptied).
    HHashMapStringToPtr m_names;
    HHashMapStringToPtr::Assoc* m_lastName = nullptr;
    static constexpr int32_t kMaxSharedNames = 65536;
    // Kept node bounds by node object ID: {low, high}.
    struct OIDBounds {
        uint32_t low;
        uint32_t high;
    };
    std::unordered_map<uint32_t, OIDBounds> m_keptOIDBounds;
    bool m_keepingOIDBounds = false;
    // The object DecodeRecord is reading and its object ID (null when none).
    const HPersist* m_decodingObject = nullptr;
    uint32_t m_decodingOID = 0;
    // The slab that objects of maker's class come from: the database's, or
    // null (the pool) for a class whose objects may be kept across a reload
    // once the database has reloaded. A kept object would hold on to every
    // slab chunk it lies in long after the objects loaded beside it went;
    // the pool reuses its blocks one by one. Before the first reload no
    // object is kept (IsKeepingObjects), so a request that never reloads
    // decodes all its objects into the slab.
    HPoolArena* SlabFor(HObjectRegisterBase* maker);

    // The slab of the loaded objects: an object decoded here lies next to
    // its keys and texts and to the object loaded before it, and a close
    // that deletes them all empties whole chunks.
    HPoolArena m_arena;
    // True once CommitAndReload has dropped the objects since the open (or
    // the last drop of every object and every kept one).
    bool m_reloaded = false;
    // The spare of detached loads and the registry entry that made it; the
    // object a detached load decoded last and its entry.
    HPersist* m_spare = nullptr;
    HObjectRegisterBase* m_spareMaker = nullptr;
    const HPersist* m_lastDetached = nullptr;
    HObjectRegisterBase* m_lastDetachedMaker = nullptr;
};

// Marks a walk of sequential loads on a database for one scope (nothing
// when the database is null).
class HSequentialLoads {
public:
    explicit HSequentialLoads(HDatabase* database) : m_database(database) {
        if (m_database != nullptr) m_database->BeginSequentialLoads();
    }
    ~HSequentialLoads() {
        if (m_database != nullptr) m_database->EndSequentialLoads();
    }
    HSequentialLoads(const HSequentialLoads&) = delete;
    HSequentialLoads& operator=(const HSequentialLoads&) = delete;

private:
    HDatabase* m_database;
};

#endif  // ODB_HDATABASE_H_
