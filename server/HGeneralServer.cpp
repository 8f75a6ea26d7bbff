#include "server/HGeneralServer.h"

#include <cstring>
#include <ctime>

#include "VESKTools/HDate.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The maintenance file is a few short lines; reading stops after this many
// bytes so that a damaged file cannot make the reader hold an unbounded
// amount.
constexpr int32_t kMaxMaintenanceBytes = 65536;

HGeneralSystem* FindGeneralSystem() { return dynamic_cast<HGeneralSystem*>(HSystem::FindSystem()); }

HProperty* ArgumentOf(const char* name) {
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr) {
        item = args.NewItem();
        item->name.AssignChars(name, -1);
    }
    return item;
}

// The first three lines of the file from its start (fewer at its end);
// "\r\n" and "\n" end a line. Answers the number of lines read.
int ReadLines(HFile* file, HString lines[3]) {
    file->SeekToBegin();
    int count = 0;
    bool inLine = false;
    char buffer[4096];
    int32_t total = 0;
    while (count < 3 && total < kMaxMaintenanceBytes) {
        int32_t got = file->Read(buffer, sizeof(buffer));
        if (got <= 0) break;
        total += got;
        for (int32_t i = 0; i < got && count < 3; ++i) {
            if (buffer[i] == '\n') {
                HString& line = lines[count];
                if (line.GetLength() > 0 && line.GetText()[line.GetLength() - 1] == '\r') {
                    line.SetLength(line.GetLength() - 1);
                }
                ++count;
                inLine = false;
            } else {
                lines[count].AppendChar(buffer[i]);
                inLine = true;
            }
        }
    }
    if (count < 3 && inLine) ++count;
    return count;
}

// The two characters after key in line as a two-digit number, without a
// digit check; 0 when the key is missing.
int32_t TwoDigitsAfter(const HString& line, const char* key) {
    int index = line.Find(key, 0);
    if (index < 0) return 0;
    const char* text = line.GetText() + index + std::strlen(key);
    int32_t first = text[0];
    int32_t second = first != '\0' ? text[1] : '\0';
    return (first - '0') * 10 + (second - '0');
}

// The run's time of day in minutes: the system object's request time, or
// the clock when there is no system object.
int32_t MinutesNow() {
    if (HSystem* system = HSystem::FindSystem()) {
        const HTime& time = system->GetRequestDateTime().time;
        return time.hour * 60 + time.minute;
    }
    time_t now = HGetCurrentTime();
    struct tm local;
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

}  // namespace

void HGeneralServer::SetRequestMethod(int32_t method) { m_requestMethod = method; }

bool HGeneralServer::IsMaintenance() {
    const char* dataDirectory = GetDataDirectory();
    if (dataDirectory == nullptr || *dataDirectory == '\0') return false;
    HString path;
    path.Format("%s/maint", dataDirectory);
    HStdioFile file;
    // A missing file and one held by a writer both count as no maintenance.
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyWrite | HFile::TypeText,
                   nullptr)) {
        return false;
    }
    bool inForce = ReadMaintenanceFile(&file);
    file.Close();
    return inForce;
}

bool HGeneralServer::ReadMaintenanceFile(HFile* file) {
    if (file == nullptr || !file->IsOpen()) return false;
    HString lines[3];
    int count = ReadLines(file, lines);
    if (count < 1) return false;

    int32_t startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
    if (count >= 2) {
        startHour = TwoDigitsAfter(lines[1], "sh=");
        startMinute = TwoDigitsAfter(lines[1], "sm=");
        endHour = TwoDigitsAfter(lines[1], "eh=");
        endMinute = TwoDigitsAfter(lines[1], "em=");
    }
    const HString& message = lines[2];

    auto hourOk = [](int32_t h) { return h >= 0 && h <= 23; };
    auto minuteOk = [](int32_t m) { return m >= 0 && m <= 59; };
    if (!hourOk(startHour) || !hourOk(endHour) || !minuteOk(startMinute) || !minuteOk(endMinute)) {
        return false;
    }

    int32_t now = MinutesNow();
    int32_t start = startHour * 60 + startMinute;
    int32_t end = endHour * 60 + endMinute;
    bool inForce = start < end ? (now >= start && now <= end) : (now >= start || now <= end);
    if (!inForce) return false;

    ArgumentOf("SetHour")->value.SetInt(startHour);
    ArgumentOf("SetMinute")->value.SetInt(startMinute);
    ArgumentOf("EndHour")->value.SetInt(endHour);
    ArgumentOf("EndMinute")->value.SetInt(endMinute);
    if (!message.IsEmpty()) ArgumentOf("Text")->value.SetString(message);
    return true;
}

void HGeneralServer::ReadInput(int argc, char** argv) {
    HServer::ReadInput(argc, argv);
    HCGIArgs& args = GetCGIArgs();
    if (!IsCommandLine() && args.Find("Date", nullptr) == nullptr) {
        HDate today;
        if (HSystem* system = HSystem::FindSystem()) {
            today = system->GetRequestDateTime().date;
        } else {
            today.SetToday();
        }
        HProperty* item = args.NewItem();
        item->name.AssignChars("Date", -1);
        item->value.SetDate(today);
    }
    if (args.Find("backup", nullptr) != nullptr) {
        if (HSystem* system = HSystem::FindSystem()) system->SetReadOnly(true);
    }
}

void HGeneralServer::Maintenance() {
    if (!IsMaintenance()) return;
    if (HGeneralSystem* system = FindGeneralSystem()) system->SetMainDatabaseClosed(true);
    HTHROW(HServerException, 10105);
}

void HGeneralServer::InitLogin() {
    HGeneralSystem* system = GetGeneralSystem();
    HCGIArgs& args = GetCGIArgs();
    HProperty* action = args.Find("_System", nullptr);
    if (action == nullptr) {
        system->InitLogin();
        return;
    }
    HString actionText(action->value.GetText());
    // A password change writes the login user's record, so its request has
    // the main database opened for writing before the login is restored
    // from it. Only a POST may: a link or an image that another site points
    // at the suite must not be able to change the password of the user who
    // follows it (the change is then refused with 101, as without a
    // writable database).
    if (actionText.CompareNoCase("Password", -1) == 0 && GetRequestMethod() == kMethodPost) {
        system->OpenMainDatabaseForWriting();
    }
    system->RestoreLogin();
    HProperty* method = args.Find("_SystemMethod", nullptr);
    HString methodText(method != nullptr ? method->value.GetText() : "");
    if (methodText.CompareNoCase("post", -1) != 0) SetRequestMethod(kMethodGet);
    system->HandleSystemAction(actionText.GetText());
}

bool HGeneralServer::IsStateChangingRequest() {
    return HServer::IsStateChangingRequest() || GetCGIArgs().Find("_System", nullptr) != nullptr;
}

void HGeneralServer::InitPage() {
    HServer::InitPage();
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr) return;
    HObject* session = system->GetSessionData();
    if (session == nullptr) return;
    const HValue& page = session->GetValue("_SwitchPage");
    if (page.IsEmpty()) return;
    HString name(page.GetText());
    SetPageName(name.GetText());
}
