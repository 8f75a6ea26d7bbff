/*
 * Moves text, files and reader lists between a project's documents and the login user's draft, and
 * keeps the comments and notices that belong to a document. The draft functions gather an edit;
 * AddProjectDoc and ModifyProjectDoc then put it into a document through ApplyProjectDocDraft, and
 * LoadProjectDocDraft copies the other way. Operations that change a document or its comments also
 * stamp the project. File work is queued with the server's file actions under paths built from
 * object IDs, so the object that owns a file must exist before its file is queued, and its ID must
 * be read before the object is removed.
 */
#include "QorinObject/Project/HProjectDocs.h"

#include <string>
#include <vector>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"

using namespace project_detail;

namespace {

HServerFileActions& Actions() { return GetGeneralSystem()->GetFileActions(); }

// Makes the set when it is missing, so a project without documents gives an empty set and a lookup
// in it finds nothing.
HCollection* DocSet(HObject* project) {
    return AsCollection(GetOrCreateChild(project, "DocSet", kCollectionKind, "ProjectDocSet"));
}

HObject* ExistingDoc(HObject* project, uint32_t docID) {
    HObject* document = DocSet(project)->Lookup(docID);
    if (document == nullptr) HTHROW(HServerException, 501);
    return document;
}

// The project record itself, one of its themes or one of its tasks.
HObject* FindDocParent(HObject* project, uint32_t parentID) {
    // The project's own ID is tried first, then the themes, then the tasks; the first match wins.
    if (parentID == project->GetOID()) return project;
    for (const char* set : {"ThemeSet", "TaskSet"}) {
        HCollection* nodes = AsCollection(project->GetObject(set));
        // A set the project does not have is passed over, and a parentID of 0 is not looked up at
        // all; both end in the 501 below unless the other set has a match.
        HObject* node = nodes == nullptr || parentID == 0 ? nullptr : nodes->Lookup(parentID);
        if (node != nullptr) return node;
    }
    HTHROW(HServerException, 501);
}

// "Parent" is named as the other end of the relation; ModifyProjectDoc reads and removes it under
// that name to move a document.
void AttachDocument(HObject* parent, HObject* document) {
    HCollection* documents = AsCollection(
        GetOrCreateRelation(parent, "Documents", kOneToMany, "Parent", "Relation"));
    if (documents->Add(document) == 0) HTHROW(HServerException, 502);
}

// Serves documents and the draft alike: both keep the user IDs of their readers in a "Notify"
// vector.
HVector* NotifyList(HObject* owner) {
    return AsVector(GetOrCreateChild(owner, "Notify", kVectorKind, "Items"));
}

// Touches only the fields of the last change; the creator's fields stay as AddProjectDoc wrote
// them.
void StampChange(HObject* document, const char* group) {
    document->SetInt("MID", static_cast<int32_t>(LoginUserID()));
    document->SetString("Modifier", LoginUserName().GetText());
    document->SetString("MGroup", group == nullptr ? "" : group);
    document->SetTimeStamp("MTime", RequestTime());
}

// IDs that give no path queue nothing and raise nothing, whereas the uploads below raise 201 in
// that case.
void QueueDeletion(const char* word, int32_t id1, int32_t id2) {
    HDataPath path;
    if (path.SetWithIDs(word, id1, id2)) Actions().Delete(path.GetText());
}

// The personal data directory "Personal/<user ID>", made when missing.
void MakePersonalDirectory(uint32_t userID, uint32_t fileID) {
    // The file ID only fills the last place, since the parent of the joined path is what gets
    // made: "Personal", 7 and 42 give the directory "Personal/7".
    HStringList components;
    components.AddTailChars("Personal");
    components.AddTailChars(std::to_string(userID).c_str());
    components.AddTailChars(std::to_string(fileID).c_str());
    HString directory;
    if (!JoinDataPathParent(components, directory, true)) HTHROW(HServerException, 101);
}

// The deletion is queued before the object is removed, because the path is built from the object's
// ID. A draft without a file is left as it is.
void DropDraftFile(HObject* draft) {
    HObject* file = draft->GetObject("File");
    if (file == nullptr) return;
    QueueDeletion("Personal", static_cast<int32_t>(LoginUserID()),
                  static_cast<int32_t>(file->GetOID()));
    draft->RemoveObject("File");
}

// Withdraws the user's notice of the document (the member entry is made
// when missing).
void WithdrawDocNotice(HObject* project, uint32_t pid, HObject* document, uint32_t userID) {
    HObject* entry = GetProjectUser(project, userID);
    HVector* notified = AsVector(entry->GetObject("DocNotified"));
    // A user who holds no notice of this document needs no recheck.
    if (!VectorHasID(notified, document->GetOID())) return;
    // The ID in "DocNotified" and its stamp in "DNTS" belong together; both go before the recheck,
    // so that it no longer meets this notice.
    RemoveID(notified, document->GetOID());
    HRecord* stamps = AsRecord(entry->GetObject("DNTS"));
    if (stamps != nullptr) stamps->RemoveItem(document->GetOID());
    RecheckNotifyProject(pid, userID);
}

// Brings the document's reader list in line with wanted(userID), asked once for each member of the
// project. Only differences act: with members 5, 6 and 7, a list of 5 and 6 and a wish for 6 and
// 7, user 5 is taken off and loses the notice, 6 is left alone, and 7 is added and notified.
// Listed IDs that belong to no present member are not visited and stay.
template <class Wanted>
void SetNotify(uint32_t pid, uint32_t docID, Wanted wanted) {
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    HVector* notify = NotifyList(document);
    // On the web road the membership check has already found this entry; a command-line run skips
    // that check, so a missing entry is caught here.
    HObject* entry = AsCollection(GetProjectList())->Lookup(pid);
    if (entry == nullptr) HTHROW(HServerException, 501);
    HCollection* users =
        AsCollection(GetOrCreateRelation(entry, "Users", kManyToMany, "Projects", "Relation"));
    for (HObject* user : MembersOf(users)) {
        const uint32_t userID = user->GetOID();
        const bool listed = VectorHasID(notify, userID);
        const bool want = wanted(userID);
        if (listed && !want) {
            RemoveID(notify, userID);
            WithdrawDocNotice(project, pid, document, userID);
        } else if (!listed && want) {
            notify->Add(HValue(static_cast<int32_t>(userID)));
            NotifyDocToUser(userID, project, document);
        }
    }
    // Stamped even when no reader changed.
    document->SetTimeStamp("NMTime", RequestTime());
    StampProject(project);
}

HObject* Draft() { return GetPersonalProjectDraft(); }

// Can answer null, which DiscardProjectDocDraft takes to mean that there is nothing to discard.
HObject* ExistingDraft() {
    HObject* personal = GetPersonalProject();
    return personal->GetObject("Draft");
}

}  // namespace

uint32_t AddProjectDoc(uint32_t pid, uint32_t parentID, const char* group) {
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    // Found before the document is made, so an unknown parentID raises 501 with nothing added.
    HObject* parent = FindDocParent(project, parentID);
    HCollection* set = DocSet(project);
    // DocSet() on the line before has made the set if it was missing, so the object passed as
    // owner exists.
    HObject* document = NewObjectOfClass("ProjectDoc", project->GetObject("DocSet"));
    if (set->Add(document) == 0) HTHROW(HServerException, 502);
    AttachDocument(parent, document);
    // Must come before NotifyDocReaders, so that the readers are told of a document that already
    // has the draft's content.
    ApplyProjectDocDraft(document);
    const int32_t user = static_cast<int32_t>(LoginUserID());
    const HString name = LoginUserName();
    const char* groupText = group == nullptr ? "" : group;
    document->SetInt("UID", user);
    document->SetInt("MID", user);
    document->SetString("Creator", name.GetText());
    document->SetString("Modifier", name.GetText());
    document->SetString("CGroup", groupText);
    document->SetString("MGroup", groupText);
    document->SetTimeStamp("CTime", RequestTime());
    document->SetTimeStamp("MTime", RequestTime());
    NotifyDocReaders(project, document);
    StampProject(project);
    return document->GetOID();
}

void ModifyProjectDoc(uint32_t pid, uint32_t docID, uint32_t parentID, const char* group) {
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    HObject* parent = RelationOf(document, "Parent");
    if (parent != nullptr && parent->GetOID() != parentID) {
        // The new parent is looked up before the old relation is removed; an unknown parentID
        // raises 501 and leaves the document where it was.
        HObject* target = FindDocParent(project, parentID);
        AsTarget(document)->RemoveRelation("Parent");
        AttachDocument(target, document);
    }
    ApplyProjectDocDraft(document);
    StampChange(document, group);
    NotifyDocReaders(project, document);
    document->SetTimeStamp("NMTime", RequestTime());
    StampProject(project);
    // Saving also ends the edit mark that LockProjectDoc set.
    document->RemoveValue("EID");
    document->RemoveValue("ETime");
}

void DeleteProjectDoc(uint32_t pid, uint32_t docID) {
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    HCollection* set = DocSet(project);
    HObject* document = set->Lookup(docID);
    // Deleting a document that is already gone is no error, unlike the other operations, which
    // raise 501 through ExistingDoc.
    if (document == nullptr) return;
    // The data is cleared and the notices are rechecked while the document object still exists;
    // the set gives it up last, and the pointer must not be used after that.
    RemoveProjectDocData(project, document);
    RecheckNotifyProjectForAll(pid);
    set->RemoveByOID(docID);
    StampProject(project);
}

void SetProjectDocNotify(uint32_t pid, uint32_t docID, HProperties& values) {
    // Properties are named by user ID: member 12 is wanted when a property "12" exists and is not
    // empty. Members without such a property are taken off the list.
    SetNotify(pid, docID, [&](uint32_t userID) {
        HProperty* value = values.Find(std::to_string(userID).c_str(), nullptr);
        return value != nullptr && !value->value.IsEmpty();
    });
}

void SetProjectDocNotifyIDs(uint32_t pid, uint32_t docID, const HDWordArray& userIDs) {
    // The array is the whole wish, so a member missing from it is taken off, and an empty array
    // takes off every member.
    SetNotify(pid, docID, [&](uint32_t userID) {
        for (int32_t i = 0; i < userIDs.GetCount(); ++i) {
            if (userIDs.GetAt(i) == userID) return true;
        }
        return false;
    });
}

void LockProjectDoc(uint32_t pid, uint32_t docID) {
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    // "EID" and "ETime" tell who is editing and since when; a later lock replaces both.
    document->SetInt("EID", static_cast<int32_t>(LoginUserID()));
    document->SetTimeStamp("ETime", RequestTime());
    StampProject(project);
}

void UnlockProjectDoc(uint32_t pid, uint32_t docID) {
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    document->RemoveValue("EID");
    document->RemoveValue("ETime");
    StampProject(project);
}

void NewProjectDocDraft(uint32_t pid) {
    HObject* draft = Draft();
    draft->RemoveValue("Name");
    draft->RemoveValue("Contents");
    DropDraftFile(draft);
    HVector* notify = NotifyList(draft);
    notify->RemoveAll();
    const uint32_t login = LoginUserID();
    // A fresh draft has its writer as the only reader, and none at all when the writer is not a
    // member of the project.
    if (IsProjectMember(pid, login)) notify->Add(HValue(static_cast<int32_t>(login)));
}

void LoadProjectDocDraft(uint32_t pid, uint32_t docID) {
    // The copy brings a document and its file into the user's own data, so
    // the user must be able to read the project.
    RequireReadProject(pid);
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    HObject* draft = Draft();
    for (const char* name : {"Name", "Contents"}) {
        const HValue value(document->GetValue(name));
        // An empty value has to clear the draft's own, or text from an earlier draft would remain
        // beside the loaded one.
        if (value.GetType() == HValue::TYPE_EMPTY) {
            draft->RemoveValue(name);
        } else {
            draft->SetValue(name, value);
        }
    }
    // The earlier file goes first; otherwise GetOrCreateChild below would hand back the old "File"
    // object, and the copy would land under the ID of a file queued for deletion.
    DropDraftFile(draft);
    const HValue& fileName = document->GetValue("FileName");
    // A document's "FileName" is the sign that it has a data file; without one the draft is left
    // with no file.
    if (!fileName.IsEmpty()) {
        HObject* file = GetOrCreateChild(draft, "File", kTargetKind, "Object");
        file->SetValue("FileName", HValue(fileName));
        file->SetInt("Size", GetDataFileSizeByIDs("Project", static_cast<int32_t>(docID), 0));
        const uint32_t login = LoginUserID();
        // The directory must stand before a file is sent into it. For document 40, user 7 and a
        // "File" object with ID 91, the data goes from "Project/40" to "Personal/7/91".
        MakePersonalDirectory(login, file->GetOID());
        RegisterDataFileTransfer(Actions(), "Project", static_cast<int32_t>(docID), 0, "Personal",
                                 static_cast<int32_t>(login), static_cast<int32_t>(file->GetOID()),
                                 false);
    }
    HVector* notify = NotifyList(draft);
    notify->RemoveAll();
    HVector* readers = AsVector(document->GetObject("Notify"));
    const int32_t count = readers == nullptr ? 0 : readers->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t userID = readers->GetAt(i).GetDWord();
        // Readers who are no longer members of the project are not taken over into the draft.
        if (IsProjectMember(pid, userID)) notify->Add(HValue(static_cast<int32_t>(userID)));
    }
}

void SetProjectDocDraft(const char* name, const char* contents, bool removeFile,
                        HFileItem* upload) {
    HObject* draft = Draft();
    draft->SetString("Name", name == nullptr ? "" : name);
    draft->SetString("Contents", contents == nullptr ? "" : contents);
    // An upload replaces the earlier file whether or not removeFile is set; removeFile alone
    // leaves the draft without a file, and with neither the present file is kept.
    if (removeFile || upload != nullptr) DropDraftFile(draft);
    if (upload == nullptr) return;
    // The upload's name is for display only; the data file is named by the
    // "File" object's ID.
    HObject* file = GetOrCreateChild(draft, "File", kTargetKind, "Object");
    file->SetString("FileName", upload->value.GetText());
    const uint32_t login = LoginUserID();
    MakePersonalDirectory(login, file->GetOID());
    HDataPath path;
    if (!path.SetWithIDs("Personal", static_cast<int32_t>(login),
                         static_cast<int32_t>(file->GetOID()))) {
        HTHROW(HServerException, 201);
    }
    Actions().Create(upload, path.GetText());
}

// Adds to the present readers and passes over those already listed, whereas
// SetProjectDocDraftMembers starts from an empty list.
void AddProjectDocDraftMasters(HProperties& values) {
    HVector* notify = NotifyList(Draft());
    HPosition pos = values.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* value = values.GetNext(pos);
        if (value->name.CompareNoCase("Master", -1) != 0 || value->value.IsEmpty()) continue;
        if (!notify->Contains(value->value)) notify->Add(value->value);
    }
}

void SetProjectDocDraftMembers(HProperties& values) {
    HVector* notify = NotifyList(Draft());
    // The list is replaced as a whole, so values without a filled "Members" property leave the
    // draft with no readers.
    notify->RemoveAll();
    HPosition pos = values.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* value = values.GetNext(pos);
        if (value->name.CompareNoCase("Members", -1) == 0 && !value->value.IsEmpty()) {
            notify->Add(value->value);
        }
    }
}

// Looks for "Member", not the "Members" of the replacing call, and passes over properties of any
// other name.
void RemoveProjectDocDraftMembers(HProperties& values) {
    HVector* notify = NotifyList(Draft());
    HPosition pos = values.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* value = values.GetNext(pos);
        if (value->name.CompareNoCase("Member", -1) == 0 && notify->Contains(value->value)) {
            notify->RemoveEqual(value->value);
        }
    }
}

void DiscardProjectDocDraft() {
    HObject* draft = ExistingDraft();
    if (draft == nullptr) return;
    // Comes before the draft is removed, since the path of the queued deletion needs the ID of the
    // draft's "File" object.
    DropDraftFile(draft);
    GetPersonalProject()->RemoveObject("Draft");
}

uint32_t AddProjectDocComment(uint32_t pid, uint32_t docID, const char* text, const char* group,
                              HMultiPart* parts) {
    const bool hasFile = parts != nullptr && parts->Find("File", nullptr) != nullptr;
    // Runs before the right is checked, so an empty comment answers 0 to anyone and changes
    // nothing. A file alone is enough for a comment.
    if ((text == nullptr || *text == '\0') && !hasFile) return 0;
    RequireWriteProjectDocs(pid);
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    HObject* commentsObject = GetOrCreateChild(document, "Comments", kCollectionKind, "List");
    HObject* comment = NewObjectOfClass("Object", commentsObject);
    // Comments stand newest first; DeleteProjectDocComment relies on this when it takes the head
    // as the latest one.
    if (AsCollection(commentsObject)->AddHead(comment) == 0) HTHROW(HServerException, 502);
    comment->SetInt("UID", static_cast<int32_t>(LoginUserID()));
    comment->SetString("User", LoginUserName().GetText());
    comment->SetString("Contents", text == nullptr ? "" : text);
    comment->SetTimeStamp("TimeStamp", RequestTime());
    comment->SetString("Group", group == nullptr ? "" : group);
    if (parts != nullptr) AttachProjectCommentFile(comment, parts);
    NotifyDocReaders(project, document);
    StampProject(project);
    return comment->GetOID();
}

void AttachProjectCommentFile(HObject* comment, HMultiPart* parts) {
    HFileItem* file = parts == nullptr ? nullptr : parts->Find("File", nullptr);
    if (file == nullptr) return;
    comment->SetString("FileName", file->value.GetText());
    HDataPath path;
    if (!path.SetWithIDs("Project", static_cast<int32_t>(comment->GetOID()), 0)) {
        HTHROW(HServerException, 201);
    }
    Actions().Create(file, path.GetText());
}

void RemoveProjectCommentFile(HObject* comment) {
    // "FileName" marks a comment that has a data file, so no deletion is queued for one without
    // it.
    if (comment->GetValue("FileName").IsEmpty()) return;
    QueueDeletion("Project", static_cast<int32_t>(comment->GetOID()), 0);
    comment->RemoveValue("FileName");
}

void DeleteProjectDocComment(uint32_t pid, uint32_t docID, uint32_t commentID) {
    HObject* project = GetProject(pid, false);
    HObject* document = ExistingDoc(project, docID);
    HCollection* comments = AsCollection(document->GetObject("Comments"));
    HObject* comment = comments == nullptr ? nullptr : comments->Lookup(commentID);
    if (IsWebRequest()) {
        // The comment's writer, the document's writer or an editor of the
        // project may delete a comment.
        RequireProjectLogin();
        const uint32_t login = LoginUserID();
        // For a comment that does not exist this is false, so the call then needs the document's
        // writer or an editor of the project.
        const bool writer = comment != nullptr && comment->GetValue("UID").GetDWord() == login;
        if (!writer && document->GetValue("UID").GetDWord() != login && !CanEditProject(pid)) {
            HTHROW(HServerException, 10103);
        }
    }
    if (comment != nullptr) {
        // Needs the comment's ID and "FileName", so it runs before the comment leaves the
        // collection.
        RemoveProjectCommentFile(comment);
        comments->RemoveByOID(commentID);
    }
    // The head is the latest comment still there; when none is left, the document's creation time
    // takes its place.
    HObject* newest = comments == nullptr ? nullptr : comments->GetHead();
    const HValue latest(newest != nullptr ? newest->GetValue("TimeStamp")
                                          : document->GetValue("CTime"));
    HVector* readers = AsVector(document->GetObject("Notify"));
    const int32_t count = readers == nullptr ? 0 : readers->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        // An entry that does not exist has no stamp to rewind (a reader
        // whose user was deleted must not stop the deletion).
        HObject* entry = FindProjectUserEntry(project, readers->GetAt(i).GetDWord());
        HRecord* stamps = entry == nullptr ? nullptr : AsRecord(entry->GetObject("DNTS"));
        if (stamps == nullptr || stamps->HasItem(docID) == 0) continue;
        // Stamps are only moved back, never forward. If a 15:00 comment is deleted and the newest
        // one left is from 12:00, a reader's stamp of 15:00 becomes 12:00, while one of 10:00
        // stays.
        if (stamps->GetItem(docID).Compare(latest) > 0) stamps->SetItem(docID, latest);
    }
    StampProject(project);
}
