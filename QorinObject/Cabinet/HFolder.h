#ifndef QORINOBJECT_CABINET_HFOLDER_H_
#define QORINOBJECT_CABINET_HFOLDER_H_

// HFolder: the common base of every stored folder of the suite (the personal
// folders, the cabinet's shared folders and the database application's
// folders). The tree is held only as relations: "Folders" (kind 2) lists the
// subfolders and each subfolder's "Parent" (kind 1) points back. Its own
// stored class name is "Folder"; it is never registered, every derived class
// names itself.
//
// Besides being a stored object, a folder is a collection: iterating it walks
// its open subtree in display order (pre-order), each yielded folder carrying
// its depth in "Rank". The walk descends only from folders whose Rank is at
// most 49, so from a top folder at Rank 0 the deepest item has Rank 51.
//
// "Path" and "Indent" are HTML: the separators are character references, the
// folder names in them are user data and are HTML-escaped as the path is
// composed. The page writer of embedded values keeps "&" as it is, so the
// escaped text reaches the page unchanged and is never escaped twice.
//
// Every walk up a "Parent" chain is bounded (51 steps) and remembers the IDs
// it visited, so a corrupt chain (loops, a link to a non-folder, thousands of
// levels) ends within the limit.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HTarget.h"

struct HHiddenRootRead;

class HFolder : public HTarget, public HCollection, public HIterator {
public:
    explicit HFolder(HDatabase* database);
    ~HFolder() override;

    // 5 answers the collection face; every other number as HTarget.
    void* QueryType(int32_t type) override;
    // "Path", "Rank", "IsOpen", "Indent", "IsHidden", "TotalSizeMB"; other
    // names as HTarget.
    const HValue& GetValue(const char* name) override;
    // "Rank" and "IndentBase" (non-positive -> 0), "IsOpen"; others stored.
    void SetValue(const char* name, const HValue& value) override;
    // "TopLevel": GetTopLevel(); other names as HTarget.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;

    // The walk: BeginChildren starts it and answers the folder's iterator;
    // NextChild/CurrentChild are the iterator's has-next and get-next.
    virtual HIterator* BeginChildren();
    virtual bool NextChild();
    virtual HObject* CurrentChild();
    // The path of names (the topmost folder of the chain is never part of
    // it), joined by " &gt; ", names HTML-escaped.
    virtual HValue GetPath();
    // The ancestor directly below the topmost folder (the folder itself when
    // its parent is the top); none for the top itself. Cached per loaded
    // object.
    virtual HFolder* GetTopLevel();

    HIterator* GetIterator() override { return BeginChildren(); }
    int32_t HasNext() override { return NextChild() ? 1 : 0; }
    HObject* GetNext() override { return CurrentChild(); }

    int32_t GetRank() const { return m_rank; }
    bool IsOpen() const { return m_isOpen; }
    int32_t GetIndentBase() const { return m_indentBase; }

    // The walking limits.
    static constexpr int32_t kMaxDescentRank = 49;
    static constexpr int32_t kMaxParentSteps = 51;

    // The "Parent" link (kind 1) of a stored object as a target, or null.
    static HTarget* ParentOf(HObject* object);
    // text HTML-escaped (<, >, ", ', &) appended to out.
    static void AppendEscaped(HString& out, const char* text);

    // 1 when the top of this folder's "Parent" chain is the cabinet's hidden
    // root; 0 otherwise and when the chain does not end within the limit.
    // `cabinet` is the Cabinet object when the caller has read it already.
    // `read`, when given, records the hidden root read with `cabinet`.
    int32_t ComputeIsHidden(HTarget* cabinet = nullptr, HHiddenRootRead* read = nullptr);

protected:
    // The shared static result value of computed values.
    static HValue& Result();

    HFolder* m_topLevel = nullptr;

private:
    HIterator* m_children = nullptr;
    HObject* m_current = nullptr;
    HIterator* m_sub = nullptr;
    int32_t m_rank = 0;
    bool m_isOpen = true;
    int32_t m_indentBase = 0;
};

#endif  // QORINOBJECT_CABINET_HFOLDER_H_
