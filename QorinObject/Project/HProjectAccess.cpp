/*
 * Compares the login user's ID with the "UID" and "LID" kept on the project record, and falls back
 * on the relations between users and projects. The tests answer a bool; the Require functions turn
 * a false answer into an exception and return at once when no web request is running. They check
 * the login ahead of the right, so a caller who is not logged in gets 10102 and never 10103.
 */
#include "QorinObject/Project/HProjectAccess.h"

#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HServerException.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

using namespace project_detail;

namespace {

// The login user's "Projects" relation holds the project's list entry.
bool LoginUserListsProject(HTarget* user, uint32_t pid) {
    // Membership is read from the user's side of the relation here, while IsProjectMember reads it
    // from the list entry's "Users". A user without the relation is no member.
    HCollection* projects = AsCollection(RelationOf(user, "Projects"));
    return projects != nullptr && projects->ContainsOID(pid) != 0;
}

uint32_t StoredID(HObject* project, const char* name) {
    return project->GetValue(name).GetDWord();
}

}  // namespace

bool IsPrivateProjectEnabled() {
    HObject* root = GetGeneralSystem()->GetObject("Project");
    if (root == nullptr) HTHROW(HServerException, 501);
    return !root->GetValue("Access").IsEmpty();
}

bool CanReadProject(uint32_t pid) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return false;
    // With private projects off the answer comes before the record is looked up, so a pid that
    // names no project gives true here; callers meet the 501 in their own GetProject.
    if (!IsPrivateProjectEnabled()) return true;
    HObject* project = GetProject(pid, false);
    if (project->GetValue("Private").IsEmpty()) return true;
    if (StoredID(project, "UID") == user->GetOID()) return true;
    return LoginUserListsProject(user, pid);
}

bool IsLoginUserInProject(uint32_t pid) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return false;
    HObject* project = GetProject(pid, false);
    if (StoredID(project, "UID") == user->GetOID()) return true;
    return LoginUserListsProject(user, pid);
}

bool CanEditProject(uint32_t pid) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return false;
    HObject* project = GetProject(pid, false);
    const uint32_t leader = StoredID(project, "LID");
    if (leader == user->GetOID()) return true;
    if (StoredID(project, "UID") == user->GetOID()) return true;
    // A project whose leader's user was deleted would otherwise be frozen:
    // every logged-in user may then change it.
    return FindSystemUser(leader) == nullptr;
}

bool IsProjectMember(uint32_t pid, uint32_t userID) {
    HCollection* list = AsCollection(GetProjectList());
    // List entries are found by the project's own ID, so one pid leads to both the entry and the
    // record.
    HObject* entry = list == nullptr ? nullptr : list->Lookup(pid);
    if (entry == nullptr) return false;
    HCollection* users =
        AsCollection(GetOrCreateRelation(entry, "Users", kManyToMany, "Projects", "Relation"));
    return users != nullptr && users->ContainsOID(userID) != 0;
}

void RequireProjectLogin() {
    if (IsWebRequest() && LoginUserID() == 0) HTHROW(HServerException, 10102);
}

void RequireReadProject(uint32_t pid) {
    if (!IsWebRequest()) return;
    RequireProjectLogin();
    if (!CanReadProject(pid)) HTHROW(HServerException, 10103);
}

void RequireEditProject(uint32_t pid) {
    if (!IsWebRequest()) return;
    RequireProjectLogin();
    if (!CanEditProject(pid)) HTHROW(HServerException, 10103);
}

void RequireWriteProjectDocs(uint32_t pid) {
    if (!IsWebRequest()) return;
    // Includes the login check, so LoginUserID() in the next test is not 0.
    RequireReadProject(pid);
    if (!IsProjectMember(pid, LoginUserID())) HTHROW(HServerException, 10103);
}
