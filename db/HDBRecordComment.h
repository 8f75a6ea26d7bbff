#ifndef DB_HDBRECORDCOMMENT_H_
#define DB_HDBRECORDCOMMENT_H_

// Record comments: the per-database settings "RecordCommentConfig" ("IsValid"
// and the access list "Access": read right shows comments, write right adds
// them), a record's list "Comments" (HDBRecordComments, newest first) of
// HDBRecordComment objects, and the inner's index "CommentTimeIndex" of
// records by the time of their latest comment. The record owns its list,
// the list its comments. Adding and deleting one comment with its
// follow-up work is the comment editor's; the checks before it are here.

#include <cstdint>
#include <functional>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HCGIArgs;
class HDBIndexMap;
class HDBRecord;
class HValue;

// One comment: "Number", "UID", "Creator", "CTime", "Comment", and the
// relation "Activity" in task databases.
class HDBRecordComment : public HTarget {
public:
    explicit HDBRecordComment(HDatabase* database) : HTarget(database) {}
    ~HDBRecordComment() override;
    const char* GetClassName() override;
};

// A record's comments, newest first. The stored class name keeps its "H".
class HDBRecordComments : public HContainerList {
public:
    explicit HDBRecordComments(HDatabase* database) : HContainerList(database) {}
    ~HDBRecordComments() override;

    // "LatestComment": GetLatestComment; any other name null.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;
    // A new comment at the head: "Number", the signed-in user's "UID" and
    // "Creator" (both absent for a visitor), "CTime" := the request time,
    // "Comment"; answers its object ID.
    virtual uint32_t AddComment(int32_t number, const char* text);
    // Removes the comment with that object ID when the list holds it.
    virtual void RemoveComment(uint32_t oid);
    virtual HObject* GetLatestComment();
};

// The comment editor's work, filled by the comment editor code: adding a
// comment (answering its object ID) and deleting one, with the record's
// numbers, the comment-time index, the log line, task activity and
// notifications. An empty slot does nothing.
struct HDBCommentServices {
    std::function<uint32_t(uint32_t did, uint32_t rnumber, const char* text, int32_t notify,
                           int32_t noActivity)>
        addComment;
    std::function<void(uint32_t did, uint32_t rnumber, uint32_t commentID)> deleteComment;
};
HDBCommentServices& GetDBCommentServices();

HObject* GetRecordCommentConfig(uint32_t did);
bool AreRecordCommentsEnabled(HObject* inner);
bool CanReadRecordComments(HObject* inner);
void ToggleRecordComments(uint32_t did);
void SetRecordCommentRight(uint32_t did, const HValue& subject, bool read, bool write);
void RemoveRecordCommentRight(uint32_t did, const HValue& subject);
// Every argument "UID" (no case) gets read and write; nothing without one.
int32_t SetCommentWritersFromInput(uint32_t did, HCGIArgs& args);
// HServerException 10204 (empty text); HQorinException 13739 ("IsValid"
// reads 0), 13736 (no write right); then the comment editor.
uint32_t AddRecordComment(uint32_t did, uint32_t rnumber, const char* text, int32_t notify,
                          int32_t noActivity);
// HQorinException 13739 (comments off), HServerException 501 (no such
// comment), HQorinException 13738 (neither administrator nor author).
void DeleteRecordComment(uint32_t did, uint32_t rnumber, uint32_t commentID);
HDBRecordComment* FindRecordComment(HObject* inner, uint32_t rnumber, uint32_t commentID);
HDBRecordComments* GetOrCreateRecordComments(HDBRecord* record);
HDBRecordComments* GetRecordComments(uint32_t did, uint32_t rnumber);
bool HasCommentTimeIndex(HObject* inner);
HDBIndexMap* GetCommentTimeIndex(HObject* inner);
// Moves the record's entry to time (adds it when the record has none) and
// sets "LatestCommentTime"; HServerException 101 when the index refuses.
void UpdateCommentTimeIndex(HObject* inner, HDBRecord* record, int32_t time);

// The record of that number in the inner's "Records", or null.
HDBRecord* FindRecordByNumber(HObject* inner, uint32_t rnumber);

#endif  // DB_HDBRECORDCOMMENT_H_
