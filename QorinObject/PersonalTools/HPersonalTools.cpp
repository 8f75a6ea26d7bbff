#include "QorinObject/PersonalTools/HPersonalTools.h"

#include <cstdio>
#include <memory>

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
    if (!marker_files::IsUserID(user)) return 0;
    for (const std::string& name : ListFiles(user)) {
        AddRemoveFile(kWhereDirectory, static_cast<int32_t>(user), name.c_str());
    }
    return 1;
}

int32_t HWhereStatusFileManager::SetStatus(uint32_t user, const HDateTime& when,
                                           const char* action) {
    if (!marker_files::IsUserID(user)) return 0;
    RemoveAll(user);
    const char* code = "01";
    if (marker_files::Is(action, "POut")) {
        code = "02";
    } else if (marker_files::Is(action, "Out")) {
        code = "03";
    }
    AddCreateFile(kWhereDirectory, static_cast<int32_t>(user),
                  MakeWhereFileName(when, code).c_str());
    return 1;
}

void HWhereStatusFileManager::GetStatus(uint32_t user, HString& state, HDateTime& when) {
    state.AssignChars("", 0);
    when = HDateTime();
    HDateTime seen[3];
    for (const std::string& name : ListFiles(user)) {
        const int32_t code = marker_files::CodeOf(name);
        if (code == 0) continue;
        HDateTime stamp;
        if (!ParseStatusFileName(name.substr(0, name.size() - 3).c_str(), stamp)) continue;
        seen[code - 1] = stamp;
    }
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
    if (!marker_files::IsUserID(user)) return 0;
    AddRemoveDirectory(kWhereDirectory, HValue::Empty, static_cast<int32_t>(user), 0);
    return 1;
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
}
