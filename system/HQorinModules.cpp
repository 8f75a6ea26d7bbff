/*
 * Tells which modules are installed by testing for marker files on disk, and reads optional
 * settings out of those same files. A lookup by name goes through the table to an ID, the ID picks
 * one of the objects held by HQorinModules, and that object builds its marker path from the same
 * table row. Each object fills two caches on demand, one for availability and one for the parsed
 * settings; GetSetting consults the first before it fills the second.
 */
#include "system/HQorinModules.h"

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "server/HServerContext.h"

namespace {

// The module table: the ID is the row. The names are also the marker
// files' names, written as here.
constexpr const char* kModuleNames[HQorinModules::kModuleCount] = {
    "Basic", "Project", "WorkFlow", "Report", "Smart", "Library",
};

constexpr const char kModuleDirectory[] = "vesk5/module/";

bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

}  // namespace

// --- HQorinModule. ----------------------------------------------------------

HQorinModule::HQorinModule(int32_t id) : m_id(id) {}

HQorinModule::~HQorinModule() = default;

// The name is looked up before the path is touched, so a failed call leaves the path as it was.
// For ID 3 the result ends in "vesk5/module/Report".
bool HQorinModule::GetMarkerPath(HString& path) const {
    const char* name = HQorinModules::GetModuleName(m_id);
    if (name == nullptr) return false;
    GetInstallationDirectory(path);
    path.AppendChars(kModuleDirectory, -1);
    path.AppendChars(name, -1);
    return true;
}

bool HQorinModule::IsAvailable() {
    // Three states: -1 not known yet, 0 absent, 1 present. A module without a table row returns
    // before the cache is written and so stays at -1.
    if (m_available < 0) {
        HString path;
        if (!GetMarkerPath(path)) return false;
        m_available = HFileExists(path.GetText()) ? 1 : 0;
    }
    return m_available == 1;
}

bool HQorinModule::SetAvailable(bool flag) {
    HString path;
    if (!GetMarkerPath(path)) return false;
    const char* marker = path.GetText();
    if (flag) {
        // An existing marker is not opened, so switching on a module that is already on keeps the
        // settings lines in its file.
        if (HFileExists(marker)) {
            m_available = 1;
            return true;
        }
        HFile file;
        if (!file.Open(marker, HFile::ModeWrite | HFile::ModeCreate | HFile::ShareDenyNone)) {
            m_available = 0;
            return false;
        }
        file.Close();
        m_available = 1;
        return true;
    }
    // A directory of that name must go too before the call can report success. When nothing is
    // there, the module is already off and the call succeeds.
    if (HFileExists(marker) || HDirectoryExists(marker)) {
        if (!HRemoveFile(marker)) {
            // Unknown: the next question looks at the disk again.
            m_available = -1;
            return false;
        }
    }
    m_available = 0;
    return true;
}

bool HQorinModule::LoadSettings() {
    HString path;
    if (!GetMarkerPath(path)) return false;
    HStdioFile file;
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) return false;
    // Set before the first key goes in, so that storing and looking up compare names by the same
    // rule.
    m_values.SetCaseSensitive(false);
    HString line;
    try {
        while (file.ReadString(line, false)) {
            // Only a semicolon in the very first column marks a comment: " ;a=b" is stored under
            // the key ";a".
            if (line.GetAt(0) == ';') continue;
            const int equals = line.FindChar('=', 0);
            if (equals < 0) continue;
            // The split is at the first equals sign, so "a = b=c" gives the key "a" and the value
            // "b=c".
            HString key = line.Left(equals);
            HString value = line.MidToEnd(equals + 1);
            key.TrimLeft();
            key.TrimRight();
            if (key.IsEmpty()) continue;
            value.TrimLeft();
            value.TrimRight();
            m_values.SetAt(key, value.GetText());
        }
    } catch (const HFileException&) {
        // A read error ends the file where it stands; file errors never
        // raise out of the module object.
    }
    file.Close();
    // Also reached after a read error, so the values read up to then stand and the file is not
    // read again. A failed open returns earlier with the flag clear, and the next call tries
    // again.
    m_loaded = true;
    return true;
}

bool HQorinModule::GetSetting(const char* name, HString& out) {
    out.Truncate(0);
    if (!IsAvailable() || name == nullptr) return false;
    if (!m_loaded && !LoadSettings()) return false;
    return m_values.Lookup(name, out);
}

const HValue& HQorinModule::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (Is(name, "Available")) return IsAvailable() ? HValue::True : HValue::Empty;
    HString setting;
    if (!GetSetting(name, setting)) return HValue::Empty;
    // The returned reference is to one shared value, which the next setting read this way
    // overwrites; use or copy it before then.
    HObject::SharedResult.SetString(setting);
    return HObject::SharedResult;
}

void HQorinModule::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Available")) SetAvailable(value.GetInt() != 0);
}

// --- HQorinModules. ---------------------------------------------------------

HQorinModules::HQorinModules()
    : m_modules{HQorinModule(0), HQorinModule(1), HQorinModule(2),
                HQorinModule(3), HQorinModule(4), HQorinModule(5)} {}

HQorinModules::~HQorinModules() = default;

int32_t HQorinModules::FindModuleID(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t id = 0; id < kModuleCount; ++id) {
        if (HStrCmpNoCase(name, kModuleNames[id]) == 0) return id;
    }
    return -1;
}

const char* HQorinModules::GetModuleName(int32_t id) {
    return id >= 0 && id < kModuleCount ? kModuleNames[id] : nullptr;
}

// The range check also covers the -1 of FindModuleID, so the callers that chain the two get null
// for an unknown name.
HQorinModule* HQorinModules::GetModule(int32_t id) {
    return id >= 0 && id < kModuleCount ? &m_modules[id] : nullptr;
}

HObject* HQorinModules::GetObject(const char* name) { return GetModule(FindModuleID(name)); }

bool HQorinModules::IsModuleAvailable(const char* name) {
    HQorinModule* module = GetModule(FindModuleID(name));
    return module != nullptr && module->IsAvailable();
}

bool HQorinModules::SetModuleAvailable(int32_t id, bool flag) {
    HQorinModule* module = GetModule(id);
    return module != nullptr && module->SetAvailable(flag);
}
