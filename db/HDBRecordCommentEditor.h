#ifndef DB_HDBRECORDCOMMENTEDITOR_H_
#define DB_HDBRECORDCOMMENTEDITOR_H_

// The comment editor: adds or deletes one comment of one record together
// with what follows from it: the record's "NextCommentNumber" and
// "LatestCommentTime", the inner's "CommentTimeIndex", the operation-log
// line, the task activity of task databases and the notifications. The
// checks of enabling, rights and authorship are made before, by
// AddRecordComment and DeleteRecordComment (HDBRecordComment.h), which
// reach the editor through the comment services filled here.

#include <cstdint>
#include <functional>

class HDBRecordCommentEditor {
public:
    HDBRecordCommentEditor(uint32_t did, uint32_t rnumber) : m_did(did), m_rnumber(rnumber) {}
    HDBRecordCommentEditor(const HDBRecordCommentEditor&) = delete;
    HDBRecordCommentEditor& operator=(const HDBRecordCommentEditor&) = delete;
    virtual ~HDBRecordCommentEditor();

    // Adds the comment under the record's next comment number (1 for a
    // record without comments) and answers its object ID; with notify the
    // comment is announced, without noActivity it becomes a task activity.
    // HServerException 501 (nothing changed) when the record is missing,
    // 101 when the comment-time index refuses the record.
    uint32_t AddComment(const char* text, int32_t notify, int32_t noActivity);
    // Deletes the comment and its task activity; the record's latest
    // comment time falls back to the newest remaining comment (none left:
    // numbering starts again at 1). The change is announced by alerts only.
    // HServerException 501 (nothing changed) when the record, its comment
    // list or the comment is missing.
    void DeleteComment(uint32_t commentID);

private:
    uint32_t m_did;
    uint32_t m_rnumber;
};

// What the comment editor leaves to code around it, through slots filled
// at start-up. Empty slots do nothing.
struct HDBCommentEditorServices {
    // The comment's announcement (commentID 0: the record has none left;
    // alertsOnly: no mail). Filled by the notification mail code.
    std::function<void(uint32_t did, int32_t number, uint32_t commentID, bool alertsOnly)>
        notifyRecordComment;
    // One task activity of that type for the comment, with empty previous
    // and current worker and status; nothing in a database without task
    // data. Filled by the task code. (The removal of an activity is the
    // record editor's slot removeTaskActivity, filled by the same code.)
    std::function<void(uint32_t did, int32_t number, const char* type, uint32_t commentID)>
        addTaskActivity;
};
HDBCommentEditorServices& GetDBCommentEditorServices();

// Fills the comment code's slots with this editor (done at start-up; tests
// call it again after resetting them).
void RegisterDBRecordCommentEditor();

#endif  // DB_HDBRECORDCOMMENTEDITOR_H_
