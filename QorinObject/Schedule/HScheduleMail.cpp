/*
 * Works out where each user wants schedule notices mailed and sends one composed notice to all of
 * them. SendScheduleMail turns the user IDs into comma-separated address lists, asking
 * GetScheduleNotifyAddress for each ID, then composes the text once, reads the mail settings and
 * hands the lists to the SMTP code one after another. SetScheduleNotifyForward writes the three
 * values of the login user's calendar entry that the address look-up reads later.
 */
#include "QorinObject/Schedule/HScheduleMail.h"

#include <string>
#include <vector>

#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleMailText.h"
#include "QorinObject/Schedule/HScheduleSmtp.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HSystemSettings.h"

namespace {

// A null object gives an empty string, so the result of GetObject can be passed in unchecked, as
// is done for "Smart".
HString Text(HObject* object, const char* name) {
    HString out;
    if (object == nullptr) return out;
    const HValue& value = object->GetValue(name);
    if (value.GetType() == HValue::TYPE_STRING) {
        out = value.GetString().GetText();
    } else if (!value.IsEmpty()) {
        out = value.GetText();
    }
    return out;
}

HObject* UserRecord(uint32_t userID) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HObject* user = users != nullptr && userID != 0 ? users->Lookup(userID) : nullptr;
    // Thrown here so that callers can use the record without a null test; ID 0 is refused without
    // a look-up.
    if (user == nullptr) throw HServerException(501);
    return user;
}

// The addresses in batches of at most kScheduleMailBatch, each batch one
// comma-separated list.
std::vector<std::string> AddressBatches(const uint32_t* userIDs, int32_t count) {
    std::vector<std::string> batches;
    int32_t inBatch = 0;
    for (int32_t i = 0; i < count; ++i) {
        const HString address = GetScheduleNotifyAddress(userIDs[i]);
        // A user without an address takes no place in the batch.
        if (address.IsEmpty()) continue;
        // Addresses stored before they were checked, or set by other means,
        // are checked again: one that would add recipients or header lines
        // is left out of the mail.
        if (!IsSingleMailAddress(address.GetText())) {
            WriteSystemLog("Calendar", "ScheduleMail", "address of user %u skipped", userIDs[i]);
            continue;
        }
        if (inBatch == 0) {
            batches.emplace_back();
        } else {
            batches.back() += ", ";
        }
        batches.back() += address.GetText();
        // Back to 0 when the list is full, so a new list is opened only once another address turns
        // up: 50 addresses make one list, 51 make a list of 50 and a list of 1, and no empty list
        // is left at the end.
        if (++inBatch == kScheduleMailBatch) inBatch = 0;
    }
    return batches;
}

}  // namespace

HString GetScheduleNotifyAddress(uint32_t userID) {
    HObject* entry = GetUserCalendar(userID);
    // The switch is read before the user record, so a missing record raises 501 only for a user
    // who has forwarding on.
    if (entry->GetValue("NotifyForward").GetInt() == 0) return HString();
    HObject* user = UserRecord(userID);
    HString address;
    if (user->GetValue("NotifySmart").GetInt() != 0) {
        address = Text(user->GetObject("Smart"), "Mail");
    } else {
        address = Text(user, "Mail");
    }
    // "Other" replaces the address chosen above even when the stored one is empty; that user then
    // gets no mail.
    if (HStrCmpNoCase(Text(entry, "NotifyForwardType").GetText(), "Other") == 0) {
        address = Text(entry, "NotifyForwardAddress");
    }
    return address;
}

void SetScheduleNotifyForward(int32_t forward, const char* type, const char* address) {
    HGeneralSystem* system = GetGeneralSystem();
    HTarget* user = system->GetLoginUser();
    if (user == nullptr) throw HServerException(10102);
    // Checked before the first write, so a refused address leaves all three settings as they were.
    CheckForwardAddress(address);
    HObject* entry = GetUserCalendar(user->GetOID());
    entry->SetInt("NotifyForward", forward);
    entry->SetString("NotifyForwardType", type != nullptr ? type : "");
    entry->SetString("NotifyForwardAddress", address != nullptr ? address : "");
}

int32_t SendScheduleMail(const uint32_t* userIDs, int32_t count, HObject* event, int32_t mailType,
                         bool candidates, bool facilitiesPerCandidate) {
    // Done first, so no text is composed when nobody would receive it.
    const std::vector<std::string> batches = AddressBatches(userIDs, count);
    if (batches.empty()) return 0;
    HString subject;
    HString body;
    ComposeScheduleMail(event, mailType, candidates, facilitiesPerCandidate, subject, body);
    HObject* config = GetMailConfig();
    const HValue& available = config->GetValue("AvailableScheduleMail");
    // A value that was never stored counts as switched on; only a stored 0 stops the mails.
    if (!available.IsEmpty() && available.GetInt() == 0) return 1;

    HString host;
    uint16_t port = 25;
    int32_t encryption = 0;
    HString sender;
    HSMTPAuthSettings auth;
    try {
        if (!GetSystemSMTPServer(host, &port, &encryption)) return 0;
        GetSystemSMTPAuth(auth);
        sender = Text(config, "Mail");
    } catch (const HException&) {
        return 0;
    }

    int32_t result = 1;
    for (const std::string& batch : batches) {
        try {
            SendPlainTextMail(host.GetText(), port, encryption, sender.GetText(), "", batch.c_str(),
                              subject.GetText(), body.GetText(), auth);
        } catch (const HToolsException& e) {
            // Callers ignore the answer, so reporting a lost mail as sent
            // would hide it entirely: it is logged and the answer is 0.
            WriteSystemLog("Calendar", "ScheduleMail", "sending failed: code %d", e.GetCode());
            result = 0;
            // With three lists, code 1115 on the first still lets the second and third go out,
            // while another code leaves both unsent. The answer is 0 either way, since result is
            // not set back to 1.
            if (e.GetCode() != 1115) break;
        } catch (const HException&) {
            WriteSystemLog("Calendar", "ScheduleMail", "sending failed: %s", "exception");
            result = 0;
            break;
        }
    }
    return result;
}
