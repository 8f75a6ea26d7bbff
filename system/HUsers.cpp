/*
 * Gives the user and group lists and their records their stored class names, and answers
 * "MailAccount" by cutting it out of "Mail" on each read, so nothing has to be kept in step when
 * the address changes.
 */
#include "system/HUsers.h"

#include <cstring>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HObjectRegister.h"

namespace {

// Registered before main, in this order; they live for the process.
HObjectRegister<HUsers> g_registerUsers("Users");
HObjectRegister<HUser> g_registerUser("User");
HObjectRegister<HGroups> g_registerGroups("Groups");
HObjectRegister<HGroup> g_registerGroup("Group");

}  // namespace

HUsers::HUsers(HDatabase* database) : HContainerList(database) {}
HUsers::~HUsers() = default;
const char* HUsers::GetClassName() { return "Users"; }

HUser::HUser(HDatabase* database) : HTarget(database) {}
HUser::~HUser() = default;
const char* HUser::GetClassName() { return "User"; }

const HValue& HUser::GetValue(const char* name) {
    if (name == nullptr || HStrCmpNoCase(name, "MailAccount") != 0) return HTarget::GetValue(name);
    const HValue& mail = HTarget::GetValue("Mail");
    if (mail.GetType() == HValue::TYPE_EMPTY) return HValue::Empty;
    HString text(mail.GetText());
    const char* at = static_cast<const char*>(
        std::memchr(text.GetText(), '@', static_cast<size_t>(text.GetLength())));
    // "anna@x" has its '@' at offset 4, so the result is "anna"; "@x" gives an empty text.
    int32_t length = at != nullptr ? static_cast<int32_t>(at - text.GetText()) : text.GetLength();
    // The returned reference is to SharedResult, which a later read can overwrite, so a caller
    // that keeps the account copies it first.
    SharedResult.SetChars(text.GetText(), length);
    return SharedResult;
}

HGroups::HGroups(HDatabase* database) : HContainerList(database) {}
HGroups::~HGroups() = default;
const char* HGroups::GetClassName() { return "Groups"; }

HGroup::HGroup(HDatabase* database) : HTarget(database) {}
HGroup::~HGroup() = default;
const char* HGroup::GetClassName() { return "Group"; }
