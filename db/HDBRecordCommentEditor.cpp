/*
 * Carries out one comment's addition or deletion and then brings the rest of the record's data
 * into line with it. At start-up RegisterDBRecordCommentEditor puts two lambdas into the comment
 * services; each call through them builds a short-lived HDBRecordCommentEditor that looks up the
 * inner, the record and its list afresh. Both operations settle the lookups that can fail with 501
 * before changing the list, and then update the time index, the stored values and the log. Task
 * activities and announcements go through slots that may be empty.
 */
#include "db/HDBRecordCommentEditor.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "db/HDBDatabase.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordEditor.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "server/HServerException.h"

namespace {

// The comment's "CTime" as a time stamp; 0 when it holds none.
int32_t CreateTime(HObject* comment) {
    // A value of any other type counts as 0, and the index update then works with that 0 as its
    // time.
    const HValue& time = comment->GetValue("CTime");
    return time.GetType() == HValue::TYPE_TIMESTAMP ? time.GetInt() : 0;
}

HDBRecord* RequireRecord(HObject* inner, uint32_t rnumber) {
    HDBRecord* record = FindRecordByNumber(inner, rnumber);
    // Turning null into 501 here lets both callers use the record unchecked, and it happens before
    // they change anything.
    if (record == nullptr) HTHROW(HServerException, 501);
    return record;
}

void Notify(uint32_t did, uint32_t rnumber, uint32_t commentID, bool alertsOnly) {
    HDBCommentEditorServices& services = GetDBCommentEditorServices();
    // Filled by the notification mail code.
    if (services.notifyRecordComment) {
        services.notifyRecordComment(did, static_cast<int32_t>(rnumber), commentID, alertsOnly);
    }
}

}  // namespace

HDBRecordCommentEditor::~HDBRecordCommentEditor() = default;

uint32_t HDBRecordCommentEditor::AddComment(const char* text, int32_t notify, int32_t noActivity) {
    HObject* inner = HDBDatabase::GetInner(m_did, 0);
    HDBRecord* record = RequireRecord(inner, m_rnumber);
    HDBRecordComments* comments = record->GetComments();
    // The stored number counts only while the record has a comment list: with a list and a stored
    // 7 the comment becomes 7 and 8 is stored below. Without a list, or with an empty value,
    // numbering starts at 1.
    int32_t number = 1;
    if (comments != nullptr) {
        const HValue& next = record->GetValue("NextCommentNumber");
        if (!next.IsEmpty()) number = next.GetInt();
    } else {
        comments = GetOrCreateRecordComments(record);
        if (comments == nullptr) HTHROW(HServerException, 501);
    }
    const uint32_t id = comments->AddComment(number, text);
    HObject* comment = comments->Lookup(id);
    // The time comes from the stored comment, not from a second look at the clock, so the index
    // entry and the comment's "CTime" agree.
    UpdateCommentTimeIndex(inner, record, comment != nullptr ? CreateTime(comment) : 0);
    record->SetInt("NextCommentNumber", number + 1);

    // The log identifies the comment by its number within the record, while the task activity and
    // the announcement get its object ID.
    HDBAddRecordCommentLogWriter(m_did, static_cast<int32_t>(m_rnumber), number).Write();
    HDBCommentEditorServices& services = GetDBCommentEditorServices();
    // Filled by the task code.
    if (noActivity == 0 && services.addTaskActivity) {
        services.addTaskActivity(m_did, static_cast<int32_t>(m_rnumber), "Comment", id);
    }
    if (notify != 0) Notify(m_did, m_rnumber, id, false);
    return id;
}

void HDBRecordCommentEditor::DeleteComment(uint32_t commentID) {
    HObject* inner = HDBDatabase::GetInner(m_did, 0);
    HDBRecord* record = RequireRecord(inner, m_rnumber);
    HDBRecordComments* comments = record->GetComments();
    // An ID that is not in this record's own list ends here, so a comment of another record can't
    // be deleted through this one.
    if (comments == nullptr || !comments->ContainsOID(commentID)) HTHROW(HServerException, 501);
    auto* comment = dynamic_cast<HDBRecordComment*>(comments->Lookup(commentID));
    if (comment == nullptr) HTHROW(HServerException, 501);
    // Read now because the log line is written last, when the comment is no longer in the list.
    const int32_t number = comment->GetValue("Number").GetInt();

    // The activity is reachable only through the comment's relation, so it has to be removed
    // before the comment. An activity of a type other than "Comment" stays.
    HObject* activity = comment->GetRelation("Activity");
    HDBRecordEditorServices& tasks = GetDBRecordEditorServices();
    // Filled by the task code.
    if (activity != nullptr && tasks.removeTaskActivity &&
        std::strcmp(activity->GetValue("Type").GetText(), "Comment") == 0) {
        tasks.removeTaskActivity(inner, activity->GetOID());
    }
    comments->RemoveComment(commentID);

    if (comments->IsEmpty()) {
        // Index entries are found by time and object ID together, so the old time is needed here,
        // before "LatestCommentTime" is removed below.
        const HValue latest(record->GetValue("LatestCommentTime"));
        HMap* index = AsMap(inner->GetObject("CommentTimeIndex"));
        if (index != nullptr && !latest.IsEmpty() && index->Contains(latest, record->GetOID()) != 0) {
            index->RemoveEntry(latest, record->GetOID());
        }
        record->SetInt("NextCommentNumber", 1);
        record->RemoveValue("LatestCommentTime");
        Notify(m_did, m_rnumber, 0, true);
    } else {
        // The list is not empty, so there is a newest comment. If comment 2 of two is deleted, the
        // entry falls back to the time of comment 1, but "NextCommentNumber" stays 3, so the
        // number 2 is not given out again.
        HObject* newest = comments->GetLatestComment();
        const uint32_t newestID = newest->GetOID();
        UpdateCommentTimeIndex(inner, record, CreateTime(newest));
        Notify(m_did, m_rnumber, newestID, true);
    }
    HDBDeleteRecordCommentLogWriter(m_did, static_cast<int32_t>(m_rnumber), number).Write();
}

HDBCommentEditorServices& GetDBCommentEditorServices() {
    // Created on first use and never freed, so the slots remain usable while other static objects
    // are destroyed at exit.
    static HDBCommentEditorServices* services = new HDBCommentEditorServices();
    return *services;
}

void RegisterDBRecordCommentEditor() {
    HDBCommentServices& comments = GetDBCommentServices();
    // Assigning replaces whatever the slot held, so registering again is harmless.
    comments.addComment = [](uint32_t did, uint32_t rnumber, const char* text, int32_t notify,
                             int32_t noActivity) {
        return HDBRecordCommentEditor(did, rnumber).AddComment(text, notify, noActivity);
    };
    comments.deleteComment = [](uint32_t did, uint32_t rnumber, uint32_t commentID) {
        HDBRecordCommentEditor(did, rnumber).DeleteComment(commentID);
    };
}
