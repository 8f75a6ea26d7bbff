/*
 * Creates, changes, deletes, imports and looks up the users and groups kept in the "Users" and
 * "Groups" lists of the general system. The entry points find objects by ID, hand them to shared
 * setters for profile, photo and memberships, and then stamp or log the change where that applies.
 * Profile setters store the texts before checking the name and reading, and the account check
 * reads the stored account, so the order of these calls matters. A membership is one link with two
 * sides, and the code fetches both relation sets before it adds or drops such a link. Errors
 * mostly leave as exceptions, while a group import answers a code.
 */
#include "system/HUserAdmin.h"

#include <cstring>
#include <string>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HMessageCatalog.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"
#include "system/HBookmarks.h"
#include "system/HDataSystemServices.h"
#include "system/HPasswordRules.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

namespace {

// Relation names and kinds of the membership and the top group.
constexpr int32_t kMemberOfList = 1;
constexpr int32_t kRelationList = 2;
constexpr int32_t kRelationSet = 3;

int32_t RequestTime() { return HSystem::GetSystem()->GetRequestTime(); }

// No class name is passed, so the list is expected to exist already and is not made here; the same
// holds for "Groups" below.
HObject* Users() {
    return GetOrCreateChild(GetGeneralSystem(), "Users", HTYPE_COLLECTION, nullptr);
}
HObject* Groups() {
    return GetOrCreateChild(GetGeneralSystem(), "Groups", HTYPE_COLLECTION, nullptr);
}

// Turns the zero answer of a failed list or relation change into HServerException 101, so that an
// operation stops there instead of going on with a half-made link.
void Require(int32_t answer) {
    if (answer == 0) HTHROW(HServerException, 101);
}

// Lets callers pass null for an absent text; it is then stored, compared and logged as an empty
// one.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// The two sides of a membership each hold a relation set: the user's
// "Groups" and the group's "Users".
HCollection* UserGroups(HObject* user) {
    // The fourth argument names the opposite side, so this relation and the one in GroupUsers must
    // keep mirroring each other's names and kind.
    return RequireCollection(
        GetOrCreateRelation(user, "Groups", kRelationSet, "Users", "Relation"));
}
HCollection* GroupUsers(HObject* group) {
    return RequireCollection(
        GetOrCreateRelation(group, "Users", kRelationSet, "Groups", "Relation"));
}

// Makes group a member of the user's "Groups" (both sides updated).
void JoinGroup(HObject* user, HObject* group) {
    // Called for its effect alone: the group's "Users" set has to be there before the link is
    // added from the user's side.
    GroupUsers(group);
    Require(UserGroups(user)->Add(group));
}

// Makes the group of "Groups" the user's top group.
void SetTopFromGroups(HObject* user, HObject* group) {
    // The group's "Tops" list is fetched first so that the opposite side is ready. A user has one
    // "Group" while a group may be the top group of many users, hence the list on one side and the
    // single relation on the other.
    GetOrCreateRelation(group, "Tops", kRelationList, "Group", "Relation");
    Require(RequireTarget(user)->SetRelation("Group", group, "Tops", kMemberOfList));
}

// The section "Logger.System.<event>" of the catalogue (what
// FindMessageCatalog makes of "%s.%s.%s", joined without a format).
HMessageCatalog* LogSection(const char* event) {
    HString path("Logger.System.");
    path.AppendChars(event, -1);
    return FindSubCatalog(GetMessageCatalog(), path.GetText(), true);
}

// A label of the log section of an event, found with fall-back.
class LogLabels {
public:
    // The section is looked up once here, and each label is then read from it, so one instance
    // serves a whole log entry.
    explicit LogLabels(const char* event) : m_catalog(LogSection(event)) {}
    const char* Get(const char* key) { return HMessageCatalog::Get(m_catalog, key, true); }

private:
    HMessageCatalog* m_catalog;
};

// "(UID)id(Name)name(Account)account" of an add or a delete, the text of
// "(%s)%ld(%s)%s(%s)%s" joined piece by piece: one is written per user added.
void WriteUserEntry(const char* event, uint32_t id, const char* name, const char* account) {
    LogLabels labels(event);
    HString text;
    auto labelled = [&](const char* key, const char* value) {
        text.AppendChar('(');
        text.AppendChars(labels.Get(key), -1);
        text.AppendChar(')');
        text.AppendChars(value, -1);
    };
    labelled("UID", std::to_string(static_cast<long>(id)).c_str());
    labelled("Name", Text(name));
    labelled("Account", Text(account));
    // The finished text goes through "%s" because names and accounts are typed by people, and a
    // percent sign in one must not be read as a format.
    WriteSystemLog("System", event, "%s", text.GetText());
}

// Logs a changed account, with replaced values in square brackets. With the keys standing for
// their labels, user 12 named Sato going from account a1 to b2 gives
// "(UID)12(Name)Sato(Account)[a1]b2". An unchanged name has no brackets.
void WriteAccountEntry(uint32_t id, const HString& oldName, const char* name,
                       const HString& oldAccount, const char* account) {
    LogLabels labels("UserAccount");
    HString text, piece;
    text.Format("(%s)%ld", labels.Get("UID"), static_cast<long>(id));
    if (oldName.Compare(Text(name)) == 0) {
        piece.Format("(%s)%s", labels.Get("Name"), Text(name));
    } else {
        piece.Format("(%s)[%s]%s", labels.Get("Name"), oldName.GetText(), Text(name));
    }
    text.AppendChars(piece.GetText(), -1);
    // An account given for the first time is written without brackets, since there is no old
    // value; one that was cleared shows the old value in brackets with nothing after it.
    if (oldAccount.IsEmpty()) {
        piece.Format("(%s)%s", labels.Get("Account"), Text(account));
    } else if (*Text(account) == '\0') {
        piece.Format("(%s)[%s]", labels.Get("Account"), oldAccount.GetText());
    } else {
        piece.Format("(%s)[%s]%s", labels.Get("Account"), oldAccount.GetText(), Text(account));
    }
    text.AppendChars(piece.GetText(), -1);
    WriteSystemLog("System", "UserAccount", "%s", text.GetText());
}

// Compares byte by byte, so a change of letter case alone counts as a difference; a null text
// equals an empty stored one.
bool Differs(HObject* object, const char* name, const char* text) {
    return std::strcmp(object->GetValue(name).GetText(), Text(text)) != 0;
}

// Trims an address after its scheme was accepted; 14005 otherwise.
HString CheckedAddress(const char* url) {
    HString address(Text(url));
    // The test skips leading blanks itself, so trimming afterwards cannot change the verdict. The
    // extra white list is not consulted for user and group addresses.
    if (!IsAllowedURLScheme(address.GetText(), false)) HTHROW(HQorinException, 14005);
    address.TrimLeft();
    address.TrimRight();
    return address;
}

// Reads the stored properties rather than arguments, so it must run after the setters; a refusal
// therefore comes when the object already holds the new texts.
void CheckNameAndReading(HObject* object) {
    CheckNotBlank(HString(object->GetValue("Name").GetText()));
    if (!HIsValidYomi(object->GetValue("Yomi").GetText())) HTHROW(HQorinException, 14003);
}

// With someone logged in, the creator and modifier are recorded through the stamp functions;
// otherwise just the two times are set, as there is nobody to name.
void StampNewUser(HObject* user) {
    if (GetGeneralSystem()->GetLoginUser() != nullptr) {
        SetCreator(user, nullptr);
        SetModifier(user, nullptr);
        return;
    }
    user->SetTimeStamp("CTime", RequestTime());
    user->SetTimeStamp("MTime", RequestTime());
}

void StampChangedUser(HObject* user) {
    if (GetGeneralSystem()->GetLoginUser() != nullptr) {
        SetModifier(user, nullptr);
        return;
    }
    user->SetTimeStamp("MTime", RequestTime());
    // Without a login user the previous modifier has to go, or the new time would appear to belong
    // to that person's change.
    user->RemoveValue("MID");
    user->RemoveValue("Modifier");
}

// The first member of a list whose "Name" equals the trimmed text, ASCII
// case ignored.
uint32_t FindByName(HObject* list, const char* text) {
    HString name(Text(text));
    name.TrimLeft();
    name.TrimRight();
    // A blank text finds nothing, rather than matching a member whose name is empty.
    if (name.IsEmpty()) return 0;
    HIterator* it = RequireCollection(list)->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        // Just the searched text was trimmed; the stored name is compared as it stands, and the
        // first match in list order wins.
        if (member != nullptr &&
            HStrCmpNoCase(member->GetValue("Name").GetText(), name.GetText()) == 0) {
            return member->GetOID();
        }
    }
    return 0;
}

// Keeps the order of first appearance, which a sorted set would lose; the search is linear in the
// size of the list.
void AppendUnique(HDWordArray& out, uint32_t id) {
    if (out.Find(id) < 0) out.Add(id);
}

// The group's bookmark links, after the login user's membership was checked.
HObject* GroupLinks(uint32_t groupID, bool create) {
    HObject* group = GetChildByOID(Groups(), groupID, 0);
    HObject* login = GetGeneralSystem()->GetLoginUser();
    HObject* members = RequireTarget(group)->GetRelationOfKind("Users", kRelationSet);
    HCollection* memberList = AsCollection(members);
    // Nobody logged in, a group without a "Users" set and a login user outside the group all end
    // in the same exception, before any bookmark object is touched.
    if (login == nullptr || memberList == nullptr || !memberList->ContainsOID(login->GetOID())) {
        HTHROW(HServerException, 10103);
    }
    // Class names are passed just for adding, so that changing a link does not make an empty
    // bookmark list on a group that has none.
    const char* objectClass = create ? "Object" : nullptr;
    const char* listClass = create ? "List" : nullptr;
    HObject* bookmark = GetOrCreateChild(group, "Bookmark", 0, objectClass);
    return GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, listClass);
}

}  // namespace

// --- Users. ----------------------------------------------------------------------

HObject* NewUser(HObject* users) {
    // The new member has no name yet, and SetUserProfile takes the empty name as the sign of a new
    // user.
    HObject* user = NewObjectOfClass("User", users);
    Require(RequireCollection(users)->Add(user));
    return user;
}

// Builds the user step by step on an object that is in "Users" from the start, so an exception
// from a later step comes with the member already added. The groupIDs pointer is not read when
// count is zero or less.
uint32_t AddUser(const char* name, const char* account, const char* yomi, const char* mail,
                 const char* url, const char* tel, const char* password, const char* confirmation,
                 uint32_t topGroupID, const uint32_t* groupIDs, int32_t count, bool checkAccount,
                 HFileItem* photo) {
    HObject* users = Users();
    HObject* user = NewUser(users);
    SetUserProfile(user, name, account, yomi, mail, url, tel, password, confirmation);
    // Must follow the profile, because the check reads the account from the object; the user's own
    // ID is handed along so that it is not taken for its own duplicate.
    if (checkAccount) CheckAccountUnique(users, user);
    SetUserImage(user, photo, false);
    // "Groups" is found once, when first needed, and the user's own relation
    // set once it was made by the first group joined: each look-up goes
    // through the system's names.
    HObject* groups = nullptr;
    auto group = [&](uint32_t id) {
        if (groups == nullptr) groups = Groups();
        return GetChildByOID(groups, id, 0);
    };
    // The top group is looked up in "Groups" and need not be among groupIDs; setting it does not
    // make the user a member.
    if (topGroupID != 0) SetTopFromGroups(user, group(topGroupID));
    HCollection* memberOf = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        HObject* joined = group(groupIDs[i]);
        // As in JoinGroup, the group's side is fetched before the link is added; the loop repeats
        // those steps itself to keep one look-up of the user's set.
        GroupUsers(joined);
        if (memberOf == nullptr) memberOf = UserGroups(user);
        Require(memberOf->Add(joined));
    }
    StampNewUser(user);
    WriteUserEntry("UserAdd", user->GetOID(), user->GetValue("Name").GetText(),
                   user->GetValue("Account").GetText());
    return user->GetOID();
}

// Answers whether profile or password changed; a new photo, other memberships or another top group
// do not count. The groupIDs replace the whole membership, so a count of zero takes the user out
// of each group.
bool ModifyUser(uint32_t userID, const char* name, const char* account, const char* yomi,
                const char* mail, const char* url, const char* tel, const char* password,
                const char* confirmation, uint32_t topGroupID, const uint32_t* groupIDs,
                int32_t count, bool checkAccount, HFileItem* photo, bool removePhoto) {
    HObject* users = Users();
    HObject* user = GetChildByOID(users, userID, 0);
    // Copies are taken because SetUserProfile overwrites both properties, and the log entry below
    // needs the old values.
    const HString oldName(user->GetValue("Name").GetText());
    const HString oldAccount(user->GetValue("Account").GetText());
    bool changed =
        SetUserProfile(user, name, account, yomi, mail, url, tel, password, confirmation);
    if (checkAccount) CheckAccountUnique(users, user);
    SetUserImage(user, photo, removePhoto);
    SetUserGroups(user, groupIDs, count);
    SetUserTopGroup(user, topGroupID);
    StampChangedUser(user);
    // The entry is written for a changed account alone; a new name appears in it but does not
    // cause one.
    if (oldAccount.Compare(Text(account)) != 0) {
        WriteAccountEntry(userID, oldName, name, oldAccount, account);
    }
    return changed;
}

bool SetUserProfile(HObject* user, const char* name, const char* account, const char* yomi,
                    const char* mail, const char* url, const char* tel, const char* password,
                    const char* confirmation) {
    auto* target = RequireTarget(user);
    // Has to be read before "Name" is stored below, as an empty name is what marks the user as
    // new.
    const bool isNew = user->GetValue("Name").GetText()[0] == '\0';
    bool changed = Differs(user, "Name", name) || Differs(user, "Account", account) ||
                   Differs(user, "Yomi", yomi) || Differs(user, "Mail", mail) ||
                   Differs(user, "URL", url) || Differs(user, "Tel", tel);
    // Checked ahead of the first store, so a refused scheme leaves the profile as it was.
    const HString address = CheckedAddress(url);
    user->SetString("Name", Text(name));
    user->SetString("Account", Text(account));
    user->SetString("Yomi", Text(yomi));
    user->SetString("Mail", Text(mail));
    user->SetString("URL", address.GetText());
    user->SetString("Tel", Text(tel));
    CheckNameAndReading(user);

    HGeneralSystem* system = GetGeneralSystem();
    // A password change counts as a change of the profile and gets its own log entry, which
    // carries the ID and the name just stored but not the password.
    if (system->ChangePassword(target, password, confirmation)) {
        changed = true;
        HString text;
        text.Format("(%s)%ld:%s",
                    GetMessageText("%s.%s.%s.User", "Logger", "System", "UserPassword"),
                    static_cast<long>(user->GetOID()), user->GetValue("Name").GetText());
        WriteSystemLog("System", "UserPassword", "%s", text.GetText());
    } else if (isNew) {
        // A new user whose password was not changed here is left with an empty one, so the length
        // rules must accept an empty password; the password's age then counts from this request.
        if (!IsPasswordLengthValid("")) HTHROW(HQorinException, 14201);
        user->SetTimeStamp("_PasswordTimeStamp", RequestTime());
    }
    // The version moves on with each call, even when no text differs, and the mail account is made
    // here if the user has none.
    GetOrCreateChild(user, "MailAccount", 0, "Object")->SetTimeStamp("Version", RequestTime());
    return changed;
}

void SetUserImage(HObject* user, HFileItem* photo, bool remove) {
    const auto id = static_cast<int32_t>(user->GetOID());
    HDataPath path;
    // An upload wins over the remove flag. File name and path are checked before the properties
    // change, so a refused picture leaves the old entry in place.
    if (photo != nullptr) {
        const char* fileName = photo->value.GetText();
        CheckImageFileName(fileName);
        // The photo's file is named by the user's ID alone.
        if (!path.SetWithIDs("User", id, 0)) HTHROW(HServerException, 201);
        user->SetString("ImageFile", fileName);
        user->SetInt("ImageFileVersion", RequestTime());
        HSystem::GetSystem()->GetFileActions().Create(photo, path.GetText());
    } else if (remove) {
        user->RemoveValue("ImageFile");
        user->RemoveValue("ImageFileVersion");
        // A zero ID names no photo file, so there is nothing to delete then, though the properties
        // are still removed.
        if (id != 0 && path.SetWithIDs("User", id, 0)) {
            HSystem::GetSystem()->GetFileActions().Delete(path.GetText());
        }
    } else {
        return;
    }
    HString thumbnails;
    // Reached after a new photo and after a removal, since thumbnails of the former picture would
    // be out of date in both cases. For user 12 the directory is "User/12".
    thumbnails.Format("%s/%d", "User", id);
    if (!GetDataSystem()->RemoveThumbnailDirectory(thumbnails.GetText(), true)) {
        HTHROW(HToolsException, 3);
    }
}

void CheckAccountUnique(HObject* users, HObject* user) {
    const HString account(user->GetValue("Account").GetText());
    // Users without an account are allowed in any number, so an empty one is not compared.
    if (account.IsEmpty()) return;
    if (FindChildByProperty(users, account.GetText(), "Account", user->GetOID()) != nullptr) {
        HTHROW(HQorinException, 14101);
    }
}

// Walks the existing groups and compares each with the wanted IDs, so unknown IDs are ignored and
// repeated ones do no harm. A member of 3 and 5 with 5 and 9 wanted leaves 3, keeps 5 untouched
// and joins 9. The loop alters relations, not the "Groups" list it runs over.
void SetUserGroups(HObject* user, const uint32_t* groupIDs, int32_t count) {
    HDWordArray wanted;
    for (int32_t i = 0; i < count; ++i) wanted.Add(groupIDs[i]);
    HIterator* it = RequireCollection(Groups())->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* group = it->GetNext();
        if (group == nullptr) continue;
        // Fetched for each group: a change may reload the relation.
        HCollection* mine = UserGroups(user);
        const bool member = mine->ContainsOID(group->GetOID()) != 0;
        const bool listed = wanted.Find(group->GetOID()) >= 0;
        if (listed && !member) {
            JoinGroup(user, group);
        } else if (!listed && member) {
            // The group's own set is fetched first so that the link is dropped on both sides.
            GroupUsers(group);
            Require(mine->RemoveMember(group));
        }
    }
}

void SetUserTopGroup(HObject* user, uint32_t groupID) {
    HTarget* target = RequireTarget(user);
    HObject* current = target->GetRelation("Group");
    if (current != nullptr && current->GetOID() == groupID) return;
    // The old relation goes before the new group is looked for, and for ID 0 this removal is the
    // whole job.
    target->RemoveRelation("Group");
    if (groupID == 0) return;
    HObject* group = RequireCollection(Groups())->Lookup(groupID);
    if (group != nullptr) {
        SetTopFromGroups(user, group);
        return;
    }
    // An ID that is not among the shared groups is taken for one of the user's own groups under
    // "MyGroups", whose opposite relation is "Top" with kind 0 instead of the "Tops" list.
    HObject* personal = GetChildByOID(GetOrCreateChild(user, "MyGroups", 0, nullptr), groupID, 0);
    Require(target->SetRelation("Group", personal, "Top", 0));
}

// Unlike ModifyUser, this leaves the profile and the modification stamp alone and writes no log
// entry.
int32_t SetUserGroupsAndTop(uint32_t userID, uint32_t topGroupID, const uint32_t* groupIDs,
                            int32_t count) {
    HObject* user = GetChildByOID(Users(), userID, 0);
    SetUserGroups(user, groupIDs, count);
    SetUserTopGroup(user, topGroupID);
    return 1;
}

bool DeleteUser(uint32_t userID) {
    HObject* users = Users();
    HObject* user = GetChildByOID(users, userID, 0);
    // Copied because the log entry is written after the user object has been removed from the
    // list.
    const HString name(user->GetValue("Name").GetText());
    const HString account(user->GetValue("Account").GetText());
    // The user's data is removed while the user is still in the list; the log entry below follows
    // only if the removal from the list succeeds.
    GetGeneralSystem()->RemoveUserData(userID);
    if (RequireCollection(users)->RemoveByOID(userID) == 0) return false;
    WriteUserEntry("UserDelete", userID, name.GetText(), account.GetText());
    return true;
}

// Writes a single entry for the whole deletion instead of one per user, and answers whether the
// list ended up empty.
bool DeleteAllUsers() {
    HObject* users = Users();
    GetGeneralSystem()->RemoveAllUserData();
    HCollection* list = RequireCollection(users);
    list->RemoveAll();
    LogLabels labels("UserDelete");
    WriteSystemLog("System", "UserDelete", "%s", labels.Get("DeleteAll"));
    return list->IsEmpty() != 0;
}

void SetNotifySmart(HObject* user, int32_t value) { user->SetInt("NotifySmart", value); }

int32_t GetNotifySmart(HObject* user) { return user->GetValue("NotifySmart").GetInt(); }

// --- Groups. ---------------------------------------------------------------------

HObject* NewGroup(HObject* groups) {
    HObject* group = NewObjectOfClass("Group", groups);
    Require(RequireCollection(groups)->Add(group));
    // Gives the group its membership set at once, even while it has no members.
    GroupUsers(group);
    return group;
}

uint32_t AddGroup(const char* name, const char* yomi, const char* mail, const char* url,
                  const char* tel, const char* fax) {
    HObject* group = NewGroup(Groups());
    SetGroupProfile(group, name, yomi, mail, url, tel, fax);
    group->SetTimeStamp("Version", RequestTime());
    return group->GetOID();
}

int32_t ModifyGroup(uint32_t groupID, const char* name, const char* yomi, const char* mail,
                    const char* url, const char* tel, const char* fax) {
    HObject* group = GetChildByOID(Groups(), groupID, 0);
    SetGroupProfile(group, name, yomi, mail, url, tel, fax);
    group->SetTimeStamp("Version", RequestTime());
    return 1;
}

void SetGroupProfile(HObject* group, const char* name, const char* yomi, const char* mail,
                     const char* url, const char* tel, const char* fax) {
    // As with users, a refused address stops the call before any property is stored, whereas a bad
    // name or reading is found after the stores.
    const HString address = CheckedAddress(url);
    group->SetString("Name", Text(name));
    group->SetString("Yomi", Text(yomi));
    group->SetString("Mail", Text(mail));
    group->SetString("URL", address.GetText());
    group->SetString("Tel", Text(tel));
    group->SetString("Fax", Text(fax));
    CheckNameAndReading(group);
}

// Ends the group's memberships and its role as top group, then moves the object itself to "Config"
// > "DeleteGroups" instead of destroying it. The answer is that of the final link.
int32_t DeleteGroup(uint32_t groupID) {
    HObject* groups = Groups();
    HObject* group = GetChildByOID(groups, groupID, 0);
    HTarget* target = RequireTarget(group);
    for (const char* name : {"Users", "Tops"}) {
        HObject* relation = target->GetRelation(name);
        auto* list = AsCollection(relation);
        if (list == nullptr) continue;
        // The other side of a membership needs its own set to drop the link.
        if (std::strcmp(name, "Users") == 0) {
            HIterator* it = list->GetIterator();
            while (it != nullptr && it->HasNext()) {
                // The call is made for its effect, fetching the user's "Groups" set before the
                // group's side is emptied.
                if (HObject* user = it->GetNext()) UserGroups(user);
            }
            // Fetched again because the calls in the loop may have reloaded the relation, which
            // would leave the earlier pointer out of date.
            list = RequireCollection(target->GetRelation(name));
        }
        list->RemoveAll();
    }
    // The receiving list is obtained before the group is unlinked, so a failure to get it does not
    // leave the group in neither list.
    HObject* deleted =
        GetOrCreateChild(GetConfigObject(), "DeleteGroups", HTYPE_COLLECTION, "List");
    Require(RequireCollection(groups)->Unlink(group));
    return RequireCollection(deleted)->Link(group);
}

int32_t DeleteAllGroups() {
    for (;;) {
        // Takes the head afresh on each pass, because DeleteGroup removes it from the list and an
        // iterator would be running over a changing list. The loop ends because a group that
        // cannot be unlinked raises an exception instead of staying at the head.
        HObject* first = RequireCollection(Groups())->GetHead();
        if (first == nullptr) return 1;
        DeleteGroup(first->GetOID());
    }
}

// Replaces the whole membership: the old members are dropped, then the given users are added in
// order. With a count of zero the group is emptied and the answer is 0; otherwise it is the answer
// of the last addition.
int32_t SetGroupMembers(uint32_t groupID, const uint32_t* userIDs, int32_t count) {
    HObject* users = Users();
    HObject* group = GetChildByOID(Groups(), groupID, 0);
    HCollection* members = GroupUsers(group);
    HIterator* it = members->GetIterator();
    while (it != nullptr && it->HasNext()) {
        // Prepares the "Groups" side of each present member, as in DeleteGroup, so that emptying
        // the set below also reaches the users.
        if (HObject* user = it->GetNext()) UserGroups(user);
    }
    members = GroupUsers(group);
    members->RemoveAll();
    int32_t answer = 0;
    for (int32_t i = 0; i < count; ++i) {
        HObject* user = GetChildByOID(users, userIDs[i], 0);
        UserGroups(user);
        // The set is fetched anew for each user, since the preceding call on the user's side may
        // have reloaded it.
        answer = GroupUsers(group)->Add(user);
        Require(answer);
    }
    return answer;
}

uint32_t AddGroupBookmark(uint32_t groupID, HCGIArgs& args) {
    // Membership of the login user is checked in here, so the link is not made for someone outside
    // the group.
    HObject* links = GroupLinks(groupID, true);
    HObject* link = NewObjectOfClass("Object", links);
    Require(RequireCollection(links)->Add(link));
    SetBookmarkFromArgs(link, args);
    return link->GetOID();
}

int32_t ModifyGroupBookmark(uint32_t groupID, uint32_t linkID, HCGIArgs& args) {
    HObject* links = GroupLinks(groupID, false);
    SetBookmarkFromArgs(GetChildByOID(links, linkID, 0), args);
    return 1;
}

// --- Imported rows and lookups. ------------------------------------------------------

int32_t ImportGroup(const HStringList& row) {
    // The fields are read strictly in the order ID, name, reading, mail, address, telephone, fax,
    // each call moving the position on. The checks below answer an error code before anything is
    // stored, so an importer can report the row and go on; 0 means the row was taken.
    HPosition position = row.GetHeadPosition();
    const auto id = static_cast<uint32_t>(NextListInt(row, position, 0));
    const HString name = NextListString(row, position);
    const HString yomi = NextListString(row, position);
    const HString mail = NextListString(row, position);
    const HString url = NextListString(row, position);
    const HString tel = NextListString(row, position);
    const HString fax = NextListString(row, position);
    // Checked as stored: the profile keeps the text up to a NUL byte, and a
    // name blank there would be refused only after the group was made.
    try {
        CheckNotBlank(HString(name.GetText()));
    } catch (const HServerException&) {
        return 10204;
    }
    if (!HIsValidYomi(yomi.GetText())) return 14003;
    if (!IsAllowedURLScheme(url.GetText(), false)) return 14005;
    // A zero or unknown ID leads to a new group, which gets an ID of its own; the number in the
    // row is not passed on.
    HObject* existing = id != 0 ? RequireCollection(Groups())->Lookup(id) : nullptr;
    if (existing != nullptr) {
        SetGroupProfile(existing, name.GetText(), yomi.GetText(), mail.GetText(), url.GetText(),
                        tel.GetText(), fax.GetText());
    } else {
        AddGroup(name.GetText(), yomi.GetText(), mail.GetText(), url.GetText(), tel.GetText(),
                 fax.GetText());
    }
    return 0;
}

void ImportUserMailAccount(const HStringList& row) {
    HPosition position = row.GetHeadPosition();
    auto id = static_cast<uint32_t>(NextListInt(row, position, 0));
    const HString userName = NextListString(row, position);
    const auto serverID = static_cast<uint32_t>(NextListInt(row, position, 0));
    // The fourth field is not used, but it must still be read, or each later field would be taken
    // from the column before its own.
    NextListString(row, position);
    const HString mail = NextListString(row, position);
    const HString account = NextListString(row, position);
    const HString password = NextListString(row, position);
    const HString smtpName = NextListString(row, position);
    const HString smtpPassword = NextListString(row, position);

    // The ID in the row takes precedence, and the name is searched just when the ID is zero. A row
    // whose user cannot be found is skipped without an error.
    if (id == 0) id = FindUserIDByName(userName.GetText());
    HObject* user = id != 0 ? RequireCollection(Users())->Lookup(id) : nullptr;
    if (user == nullptr) return;
    user->SetString("Mail", mail.GetText());
    HObject* mailAccount = GetOrCreateChild(user, "MailAccount", 0, "Object");
    // An unknown server ID leaves the stored server as it was, while the other fields of the row
    // are still applied.
    if (FindMailServer(serverID) != nullptr) mailAccount->SetDWord("MailServerID", serverID);
    mailAccount->SetString("Name", account.GetText());
    // A password shown as asterisks is the stored one, left as it is.
    if (password.GetText()[0] != '*') mailAccount->SetString("_Password", password.GetText());
    // An empty SMTP name means the row says nothing about SMTP, so both the stored name and its
    // password stay.
    if (smtpName.IsEmpty()) return;
    mailAccount->SetString("SMTPName", smtpName.GetText());
    if (smtpPassword.GetText()[0] != '*') {
        mailAccount->SetString("_SMTPPassword", smtpPassword.GetText());
    }
}

uint32_t FindUserIDByName(const char* text) { return FindByName(Users(), text); }

uint32_t FindGroupByName(const char* text) { return FindByName(Groups(), text); }

// Hands the text on without trimming it, unlike FindUserIDByName; null and empty texts answer 0
// before any search.
uint32_t FindUserIDByExactName(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    HObject* user = FindChildByProperty(Users(), text, "Name", 0);
    return user != nullptr ? user->GetOID() : 0;
}

void AddUserOrGroupMembers(uint32_t id, HDWordArray& out) {
    // Users are tried first, so an ID is treated as a group only when no user has it; an ID that
    // is neither adds nothing.
    if (RequireCollection(Users())->ContainsOID(id)) {
        AppendUnique(out, id);
        return;
    }
    HObject* group = RequireCollection(Groups())->Lookup(id);
    if (group == nullptr) return;
    HIterator* it = GroupUsers(group)->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (HObject* user = it->GetNext()) AppendUnique(out, user->GetOID());
    }
}

// Appends to out without clearing it, and users reached twice appear once. With IDs 7 and 20,
// where group 20 holds users 7 and 9, an empty out becomes 7, 9.
void ExpandUserAndGroupIDs(const HDWordArray& ids, HDWordArray& out) {
    for (int32_t i = 0; i < ids.GetCount(); ++i) AddUserOrGroupMembers(ids.GetAt(i), out);
}
