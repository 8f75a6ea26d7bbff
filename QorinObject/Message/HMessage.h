#ifndef QORINOBJECT_MESSAGE_HMESSAGE_H_
#define QORINOBJECT_MESSAGE_HMESSAGE_H_

// HMessage ("Message"): a private message or a forum post, kept in the
// message sets of the message store and owned by its database. Besides its
// stored values and children it answers computed values ("FileAttached",
// "ReadTime", "IsConfirmMessage", "UserCount", "GetReaderCount"), two
// values held only in memory ("GID", "FID") and the object "LastFollow".
// Computed answers live in one value of the class: copy one before asking
// for the next.

#include <cstdint>

#include "odb/HTarget.h"

class HMessage : public HTarget {
public:
    explicit HMessage(HDatabase* database);
    ~HMessage() override;

    // Names without regard to case: "FileAttached" (1 when "Files" holds a
    // member, else empty), "ReadTime" (the login user's read time;
    // HServerException 10102 without a login), "IsConfirmMessage" (1 with a
    // "ReadTimes" child, else 0), "UserCount" (the entries of "UIDs",
    // counted once per loaded object), "GID", "FID", "GetReaderCount";
    // any other name the stored value.
    const HValue& GetValue(const char* name) override;
    // "GID" and "FID" set the values held in memory; others are stored.
    void SetValue(const char* name, const HValue& value) override;
    // "LastFollow": GetLastFollow; other names the stored child.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;

    // The follow created last (the first member of "Follows", whose walk
    // runs from the highest object ID, skipping members that do not load);
    // null without follows.
    HObject* GetLastFollow();

private:
    int32_t m_gid = 0;
    int32_t m_fid = 0;
    // -1 until "UserCount" is first asked.
    int32_t m_userCount = -1;
};

#endif  // QORINOBJECT_MESSAGE_HMESSAGE_H_
