/*
 * Stores phone memos in the recipient's calendar and, when that user has forwarding on, mails a
 * copy. AddPhoneMemo completes the memo and the unread count first and only then calls
 * ForwardMemo, which chooses the mail route, sender and address, composes the text and hands it to
 * SendMemoMail. SetMemoForward writes the calendar settings that ForwardMemo later reads.
 * GetMemoState sums up a user's memos for a viewer, who sees just his own entries when the user is
 * on the private list kept by SetPrivateMemoUsers.
 */
#include "QorinObject/Schedule/HPhoneMemos.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleSmtp.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "script/HScriptNames.h"
#include "server/HEnv.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HSystemSettings.h"

namespace {

constexpr int32_t kValueListKind = 3;

// 日 月 火 水 木 金 土 (Shift_JIS), Sunday first.
constexpr const char* kWeekdayNames[7] = {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85",
                                          "\x96\xD8", "\x8B\xE0", "\x93y"};
// %d/%d（%s） %d:%02d: month, day, weekday, hour, minute.
constexpr char kMemoDateFormat[] = "%d/%d\x81i%s\x81j %d:%02d";
// Mail text separates lines with CR LF.
constexpr char kLineEnd[] = "\r\n";

// Answers a reference, to the shared empty value for a missing argument, so callers can read from
// it without a test. It must not outlive args.
const HValue& Arg(HProperties& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item->value : HValue::Empty;
}

std::string TextOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_STRING) {
        const HBaseString& text = value.GetString();
        // Built with the stored length, so a string value is not cut at a zero byte inside it.
        return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
    }
    return value.IsEmpty() ? std::string() : std::string(value.GetText());
}

// A null object reads as "", which lets RecipientAddress pass on the "Smart" object without
// testing it.
std::string Text(HObject* object, const char* name) {
    return object == nullptr ? std::string() : TextOf(object->GetValue(name));
}

std::string ArgText(HProperties& args, const char* name) { return TextOf(Arg(args, name)); }

// A run started by a web request; the command line is never refused.
bool IsFromPage() {
    // A process started from the command line still counts as a web run when its server says it is
    // not a command-line one; without a server it does not.
    if (!IsCommandLineRun()) return true;
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

uint32_t LoginUserID() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

// The run's time: the request's, else the clock's.
int32_t Now() {
    const int32_t now = GetGeneralSystem()->GetRequestTime();
    return now > 0 ? now : HGetCurrentTime();
}

// Any other type gives a default-built date, which MemoTime leaves to its IsValid test.
HDate DateOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATE) return value.GetDate();
    if (value.GetType() == HValue::TYPE_DATETIME) return value.GetDateTime().date;
    return HDate();
}

HTime TimeOf(const HValue* value) {
    if (value == nullptr) return HTime();
    if (value->GetType() == HValue::TYPE_TIME) return value->GetTime();
    if (value->GetType() == HValue::TYPE_DATETIME) return value->GetDateTime().time;
    return HTime();
}

// The memo's date and time: "MemoDate" with the page's "MemoTime" when both
// are valid and make a local time, else now.
int32_t MemoTime(HProperties& args, HDateTime& shown) {
    const HDateTime given(DateOf(Arg(args, "MemoDate")),
                          TimeOf(ResolveScriptName("MemoTime", nullptr)));
    if (given.IsValid()) {
        // -1 means that the date and time could not be converted; the memo then gets the current
        // time, like one without a date.
        const int32_t stamp = given.GetTimeT();
        if (stamp != -1) {
            shown = given;
            return stamp;
        }
    }
    const int32_t now = Now();
    // shown is set on both paths, so the mail names the same moment as the stamp stored in the
    // memo.
    shown.SetFromTimeT(now);
    return now;
}

HObject* UserRecord(uint32_t userID) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users != nullptr && userID != 0 ? users->Lookup(userID) : nullptr;
}

// Creates the list when missing, so even GetMemoState can add an empty one to a calendar.
HObject* MemoList(HObject* calendar) {
    return GetOrCreateChild(calendar, "Memos", HTYPE_COLLECTION, "List");
}

// The system route needs the administrator's switch, a server and a
// sender, and for POP before SMTP an account and a POP3 host.
bool SystemRouteOpen() {
    HObject* config = GetMailConfig();
    if (config->GetValue("AvailableTelmemoForward").GetInt() == 0) return false;
    if (Text(config, "SMTP").empty() || Text(config, "Mail").empty()) return false;
    if (config->GetValue("POPBeforeSMTP").GetInt() != 0 &&
        (Text(config, "Name").empty() || Text(config, "POP3").empty())) {
        return false;
    }
    return true;
}

// The type "Other", in any case, selects the address stored in the calendar. Otherwise the user's
// "NotifySmart" decides between the "Mail" of his "Smart" object and his own "Mail"; an empty
// choice is not replaced by the other.
std::string RecipientAddress(HObject* calendar, HObject* user) {
    if (HStrCmpNoCase(Text(calendar, "MemoForwardType").c_str(), "Other") == 0) {
        return Text(calendar, "MemoForwardAddress");
    }
    if (user->GetValue("NotifySmart").GetInt() != 0) return Text(user->GetObject("Smart"), "Mail");
    return Text(user, "Mail");
}

// Request texts become the subject: a line break there would start header
// lines of its own, so CR and LF are dropped.
std::string OneLine(std::string text) {
    // Dropping the characters joins the lines: "A", CR, LF, "B: c" becomes "AB: c", which stays
    // part of the subject.
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// The labels are arguments too, so OneLine runs over the finished subject and not just over
// "Whom". With Title "Memo", Whom "Reception" and TitleWhom " called" the result is "Memo :
// Reception called"; with an empty Whom, TitleNone follows the colon.
std::string MemoSubject(HProperties& args) {
    std::string subject = ArgText(args, "Title") + " : ";
    const std::string whom = ArgText(args, "Whom");
    subject += whom.empty() ? ArgText(args, "TitleNone") : whom + ArgText(args, "TitleWhom");
    return OneLine(subject);
}

std::string MemoBody(HProperties& args, const HDateTime& when) {
    std::string body = ArgText(args, "TitleTime") + " : ";
    const int32_t weekday = when.date.GetWeekday();
    char date[128];
    // Monday 3 March, 9:05 gives "3/3（月） 9:05": only the minute is padded. A weekday outside 0 to
    // 6 leaves the brackets empty instead of reading past the name table. The bytes are Shift_JIS,
    // so the other texts of the body have to be in that encoding as well.
    std::snprintf(date, sizeof date, kMemoDateFormat, when.date.month, when.date.day,
                  weekday >= 0 && weekday < 7 ? kWeekdayNames[weekday] : "", when.time.hour,
                  when.time.minute);
    body += std::string(date) + kLineEnd + kLineEnd;
    const std::string whom = ArgText(args, "Whom");
    if (!whom.empty()) body += whom + ArgText(args, "TitleWhom") + kLineEnd;
    body += ArgText(args, "Request");
    const std::string tel = ArgText(args, "Tel");
    if (!tel.empty()) body += ArgText(args, "TitleTel") + " : " + tel;
    // Ends the line that the request and the phone number share; it is written even when both are
    // empty.
    body += kLineEnd;
    const std::string memo = ArgText(args, "Memo");
    if (!memo.empty()) body += ArgText(args, "TitleMemo") + " : " + memo + kLineEnd;
    const std::string writer = ArgText(args, "Writer");
    if (!writer.empty()) {
        // The additional line end sets the writer off with a blank line.
        body += std::string(kLineEnd) + ArgText(args, "TitleWriter") + " : " + writer + kLineEnd;
    }
    return body;
}

void ForwardMemo(HObject* calendar, uint32_t recipientID, HProperties& args,
                 const HDateTime& when) {
    if (calendar->GetValue("MemoForward").GetInt() == 0) return;
    // Decided once and passed on to SendMemoMail, so that the sender address and the server belong
    // to the same route. The system route has precedence; the recipient's own account is used only
    // when it is closed and mail use is allowed.
    const bool systemRoute = SystemRouteOpen();
    if (!systemRoute && !IsMailUseAllowed()) return;
    HObject* user = UserRecord(recipientID);
    if (user == nullptr) return;
    const std::string sender = systemRoute ? Text(GetMailConfig(), "Mail") : Text(user, "Mail");
    std::string to = RecipientAddress(calendar, user);
    if (!to.empty() && !IsSingleMailAddress(to.c_str())) {
        // Checked again when sent: a stored address that would add
        // recipients or header lines is not used.
        WriteSystemLog("Calendar", "MemoMail", "address of user %u skipped", recipientID);
        to.clear();
    }
    SendMemoMail(user, sender.c_str(), to.c_str(), MemoSubject(args).c_str(),
                 MemoBody(args, when).c_str(), systemRoute);
}

}  // namespace

uint32_t AddPhoneMemo(uint32_t recipientID, HProperties& args) {
    uint32_t writerID = LoginUserID();
    // A web request without a login user is refused, while a command-line run names the writer in
    // "LID".
    if (writerID == 0) {
        if (IsFromPage()) throw HServerException(10102);
        writerID = Arg(args, "LID").GetDWord();
    }
    HObject* calendar = GetUserCalendar(recipientID);
    HObject* memos = MemoList(calendar);
    HObject* memo = NewObjectOfClass("Object", memos);
    // The memo must be in the list before the count is raised and mail goes out; a refusal ends
    // here with 502 and neither happens.
    if (!RequireCollection(memos)->Add(memo)) throw HServerException(502);
    // Just these five arguments are copied; labels, "LID" and "MemoDate" do not become part of the
    // memo.
    for (const char* name : {"Whom", "Request", "Tel", "Memo", "Writer"}) {
        memo->SetValue(name, Arg(args, name));
    }
    // The writer is whoever is logged in: an argument naming him would let
    // anyone write memos in another user's name, which private memo users
    // rely on to tell whose memos a viewer may see.
    memo->SetInt("UID", static_cast<int32_t>(writerID));
    HDateTime when;
    HValue stamp;
    stamp.SetTimeStamp(MemoTime(args, when));
    memo->SetValue("CTime", stamp);

    // Added in 64 bits because the sum may not fit the stored type: 4 becomes 5, but 2147483647
    // gives 2147483648, which is out of range and stored as 0. A negative count also ends at 0.
    const int64_t unread = static_cast<int64_t>(calendar->GetValue("UnreadMemos").GetInt()) + 1;
    calendar->SetInt("UnreadMemos",
                     unread > 0 && unread <= INT32_MAX ? static_cast<int32_t>(unread) : 0);
    const uint32_t memoID = memo->GetOID();
    try {
        ForwardMemo(calendar, recipientID, args, when);
    } catch (const HException&) {
        // The memo is stored whatever happens to its mail; the server's
        // reply may be in "ReplyString".
    }
    return memoID;
}

uint32_t SetMemoForward(int32_t forward, const char* type, const char* address) {
    const uint32_t me = LoginUserID();
    if (me == 0) throw HServerException(10102);
    // Its result is not read, so it can refuse an address only by throwing. It runs before the
    // first write so that a refusal leaves the old settings complete.
    CheckForwardAddress(address);
    HObject* calendar = GetUserCalendar(me);
    calendar->SetInt("MemoForward", forward);
    // Only "Other" makes RecipientAddress use the stored address; with any other type, "" for null
    // included, the mail goes to an address of the user's own record.
    calendar->SetString("MemoForwardType", type != nullptr ? type : "");
    calendar->SetString("MemoForwardAddress", address != nullptr ? address : "");
    return calendar->GetOID();
}

// The answers are string literals, so the caller has nothing to free. One unread memo that the
// viewer may see decides the result, and the scan stops there.
const char* GetMemoState(uint32_t userID) {
    HCollection* memos = RequireCollection(MemoList(GetUserCalendar(userID)));
    if (memos->GetCount() == 0) return "None";
    const uint32_t me = LoginUserID();
    // The owner sees his whole list. For anyone else a private user's memos count only when their
    // "UID" is the viewer.
    const bool onlyMine = userID != me && IsPrivateMemoUser(userID) != 0;
    bool counted = false;
    HIterator* it = memos->GetIterator();
    while (it->HasNext()) {
        HObject* memo = it->GetNext();
        if (memo == nullptr) continue;
        if (onlyMine && memo->GetValue("UID").GetDWord() != me) continue;
        if (memo->GetValue("Read").GetInt() == 0) return "Unread";
        counted = true;
    }
    // Separates "all read" from "none visible": three memos by other writers in a private user's
    // list give "None", although the list is not empty.
    return counted ? "Read" : "None";
}

int32_t IsPrivateMemoUser(uint32_t userID) {
    HObject* root = GetCalendarRoot();
    HVector* list = AsVector(root->GetObject("PrivateMemoUIDs"));
    if (list == nullptr) return 0;
    // The ID is cast just as SetPrivateMemoUsers casts it when storing, so both sides are compared
    // in the same form.
    return list->Contains(HValue(static_cast<int32_t>(userID))) ? 1 : 0;
}

void SetPrivateMemoUsers() {
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
    HDWordArray ids;
    GetPropertyIDs("UID", GetCGIArgs(), ids);
    HVector* list = RequireVector(
        GetOrCreateChild(GetCalendarRoot(), "PrivateMemoUIDs", kValueListKind, "Items"));
    // The request's IDs replace the list as a whole, so a user who is to stay private must be sent
    // again. A request without any "UID" leaves the list empty.
    list->RemoveAll();
    for (int32_t i = 0; i < ids.GetCount(); ++i) {
        list->Add(HValue(static_cast<int32_t>(ids.GetAt(i))));
    }
}

int32_t SendMemoMail(HObject* user, const char* sender, const char* to, const char* subject,
                     const char* body, bool systemRoute) {
    HString host;
    // 25 is the standard SMTP port, kept unless the server lookup sets another.
    uint16_t port = 25;
    int32_t encryption = 0;
    HSMTPAuthSettings auth;
    int32_t found = 0;
    if (systemRoute) {
        found = GetSystemSMTPServer(host, &port, &encryption);
        GetSystemSMTPAuth(auth);
    } else {
        found = GetPersonalSMTPServer(user, host, &port, &encryption);
        // A missing "MailAccount" is created on the user here, so even an attempt that finds no
        // server can add the object.
        GetSMTPAuthSettings(GetOrCreateChild(user, "MailAccount", 0, "Object"), auth, false);
    }
    // Without a server nothing is sent and the answer is still 1; it does not tell the caller that
    // mail went out.
    if (found != 0 && !host.IsEmpty()) {
        SendPlainTextMail(host.GetText(), port, encryption, sender, to, "", subject, body, auth);
    }
    return 1;
}
