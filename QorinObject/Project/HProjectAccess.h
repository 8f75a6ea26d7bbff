#ifndef QORINOBJECT_PROJECT_HPROJECTACCESS_H_
#define QORINOBJECT_PROJECT_HPROJECTACCESS_H_

// Who may see and change a project. Private projects exist only while the
// Project database root's "Access" is set; then a private project is seen
// by its creator and its members. Changing a project is for its leader and
// its creator, and for every logged-in user once the leader's user was
// deleted. A missing project record raises HServerException 501.

#include <cstdint>

bool IsPrivateProjectEnabled();
bool CanReadProject(uint32_t pid);
// The login user created the project or is one of its members.
bool IsLoginUserInProject(uint32_t pid);
bool CanEditProject(uint32_t pid);
// The user is one of the project's member users; false for a project ID
// that is not in the project list. Creates the entry's missing "Users".
bool IsProjectMember(uint32_t pid, uint32_t userID);

// The rights checks of the operations that pages reach: on the web road
// they raise HServerException 10103 unless the test holds; a command-line
// run is never refused.
void RequireReadProject(uint32_t pid);
void RequireEditProject(uint32_t pid);
// Writing documents and comments: a member of a project the login user may
// read (HServerException 10103 on the web road otherwise).
void RequireWriteProjectDocs(uint32_t pid);
// HServerException 10102 on the web road when nobody is logged in.
void RequireProjectLogin();

#endif  // QORINOBJECT_PROJECT_HPROJECTACCESS_H_
