#ifndef QORINOBJECT_CABINET_HSHAREDFOLDER_H_
#define QORINOBJECT_CABINET_HSHAREDFOLDER_H_

// HSharedFolder ("SharedFolder"): every cabinet folder (the root, the hidden
// root, group folders, visible and hidden folders). Adds to the folder base
// the shown name (group folders take their group's name), the breadcrumb,
// the top-level folder, the access record that governs the folder and a
// free-text hit test for page templates. Names in the breadcrumb are
// HTML-escaped as it is composed.
//
// HSharedFile: a view over one cabinet file that answers the file's
// effective "DenyRead"/"DenyFull": the file's own access record can lift a
// denial of its folder, never add one. GetSharedFileView re-points the one
// process-wide view.

#include <cstdint>

#include "QorinObject/Cabinet/HFolder.h"
#include "VESKTools/HObject.h"
#include "odb/HSearch.h"

class HSharedFolder : public HFolder, public HSearch {
public:
    explicit HSharedFolder(HDatabase* database);
    ~HSharedFolder() override;

    // "Name" (shown name), "DenyRead", "DenyFull"; others as the folder base.
    const HValue& GetValue(const char* name) override;
    // "SearchText": stored and parsed into terms; others as the folder base.
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the searched field names; others as the folder base.
    HObject* GetObject(const char* name) override;
    // "HitTest" (object or none): 1 when the search text is not empty and
    // the object (the folder itself without argument) matches; else empty.
    const HValue& Invoke(const char* name, HVector* args) override;
    const char* GetClassName() override;
    HValue GetPath() override;
    HFolder* GetTopLevel() override;

    // The access record that governs this folder, resolved once per loaded
    // object; null when there is none.
    HObject* GetEffectiveAccess();
    // The stored name, else the group's (or "(name)" of a deleted group).
    HValue GetFolderName();

private:
    bool m_accessResolved = false;
    HObject* m_access = nullptr;
};

class HSharedFile : public HObject {
public:
    HSharedFile() = default;
    ~HSharedFile() override = default;

    // "DenyRead"/"DenyFull": effective value (501 without target or
    // "Folder" link); other names from the target (501 without one).
    const HValue& GetValue(const char* name) override;
    HObject* GetObject(const char* name) override;

    void SetTarget(HObject* file) { m_target = file; }
    HObject* GetTarget() const { return m_target; }

private:
    HObject* m_target = nullptr;
};

// The process-wide file view, pointed at the cabinet file of that ID (501
// when there is none).
HSharedFile* GetSharedFileView(uint32_t fileID);

#endif  // QORINOBJECT_CABINET_HSHAREDFOLDER_H_
