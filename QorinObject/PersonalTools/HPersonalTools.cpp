#include "QorinObject/PersonalTools/HPersonalTools.h"

#include <cstdio>
#include <memory>

#include "QorinObject/PersonalTools/HPersonalTopPage.h"
#include "QorinObject/PersonalTools/HSmartLinks.h"
#include "QorinObject/PersonalTools/internal/HMarkerFiles.h"
#include "VESKTools/HServerException.h"
#include "odb/HObjectPath.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HDataSystemServices.h"

namespace {

constexpr char kWhereDirectory[] = "Where";

std::unique_ptr<HTimeCardStatusFileManager>& TimeCardSlot() {
    static std::unique_ptr<HTimeCardStatusFileManager> manager;
    return manager;
}

std::unique_ptr<HWhereStatusFileManager>& WhereSlot() {
    static std::unique_ptr<HWhereStatusFileManager> manager;
    return manager;
}

// The data system finds the managers from the start: the slots are filled
// before main runs (the managers themselves are made on first use).
struct RegisterAtStart {
    RegisterAtStart() { RegisterPersonalToolsServices(); }
} g_registerAtStart;

}  // namespace

HObject* GetPersonalDraft() {
    HObject* personal = GetGeneralSystem()->GetObject("Personal");
    if (personal == nullptr) HTHROW(HServerException, 501);
    return GetOrCreateChild(personal, "Draft", HTYPE_TARGET, "Object");
}

// --- Whereabouts -------------------------------------------------------------------

std::string MakeWhereFileName(const HDateTime& when, const char* code) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%s", when.date.year,
                  when.date.month, when.date.day, when.time.hour, when.time.minute,
                  when.time.second, code);
    return text;
}

HWhereStatusFileManager::~HWhereStatusFileManager() = default;

void HWhereStatusFileManager::Commit() {
    HStatusFileManager::Commit();
    marker_files::EmptyQueues(*this);
}

std::vector<std::string> HWhereStatusFileManager::ListFiles(uint32_t user) {
    return marker_files::List(kWhereDirectory, user, nullptr);
}

int32_t HWhereStatusFileManager::RemoveAll(uint32_t user) {
    // The one refusal of the whereabouts changes: SetStatus goes through here.
    if (!marker_files::IsUserID(user)) return 0;
    for (const std::string& name : ListFiles(user)) {
        marker_files::QueueRemove(*this, kWhereDirectory, user, name.c_str());
    }
    return 1;
}

int32_t HWhereStatusFileManager::SetStatus(uint32_t user, const HDateTime& when,
                                           const char* action) {
    if (RemoveAll(user) == 0) return 0;
    const char* code = "01";
    if (marker_files::Is(action, "POut")) {
        code = "02";
    } else if (marker_files::Is(action, "Out")) {
        code = "03";
    }
    return marker_files::QueueCreate(*this, kWhereDirectory, user,
                                     MakeWhereFileName(when, code).c_str());
}

void HWhereStatusFileManager::GetStatus(uint32_t user, HString& state, HDateTime& when) {
    state.AssignChars("", 0);
    when = HDateTime();
    // Per code the latest name that parses.
    std::string kept[3];
    HDateTime seen[3];
    marker_files::ForEachName(kWhereDirectory, user, [&](const char* name, size_t length) {
        const int32_t code = marker_files::CodeOf(name, length);
        if (code == 0) return;
        std::string& best = kept[code - 1];
        if (!best.empty() && best.compare(0, std::string::npos, name, length) >= 0) return;
        const std::string head(name, length - 3);
        HDateTime stamp;
        if (!ParseStatusFileName(head.c_str(), stamp)) return;
        best.assign(name, length);
        seen[code - 1] = stamp;
    });
    const char* states[3] = {"Come", "Quit", "Out"};
    for (int32_t code : {2, 3, 1}) {
        if (seen[code - 1].IsValid()) {
            state.AssignChars(states[code - 1], -1);
            when = seen[code - 1];
            return;
        }
    }
}

int32_t HWhereStatusFileManager::ClearUser(uint32_t user) {
    return marker_files::QueueRemoveDirectory(*this, kWhereDirectory, user);
}

// --- Module-wide objects -------------------------------------------------------------

HTimeCardStatusFileManager& GetTimeCardStatusFiles() {
    auto& slot = TimeCardSlot();
    if (slot == nullptr) slot = std::make_unique<HTimeCardStatusFileManager>();
    return *slot;
}

HWhereStatusFileManager& GetWhereStatusFiles() {
    auto& slot = WhereSlot();
    if (slot == nullptr) slot = std::make_unique<HWhereStatusFileManager>();
    return *slot;
}

void ResetPersonalToolsObjects() {
    TimeCardSlot().reset();
    WhereSlot().reset();
    ResetSmartLists();
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.timeCardStatusFiles = nullptr;
    hooks.whereStatusFiles = nullptr;
}

void RegisterPersonalToolsServices() {
    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    hooks.timeCardStatusFiles = &GetTimeCardStatusFiles();
    hooks.whereStatusFiles = &GetWhereStatusFiles();
    hooks.clearTimeCardUser = [](uint32_t user) { GetTimeCardStatusFiles().ClearUser(user); };
    hooks.clearWhereUser = [](uint32_t user) { GetWhereStatusFiles().ClearUser(user); };
    hooks.resetTopLists = [] {
        ResetTopLists();
        ClearSmartLists();
    };
    RegisterSmartServices();
}
