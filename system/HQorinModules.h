#ifndef SYSTEM_HQORINMODULES_H_
#define SYSTEM_HQORINMODULES_H_

// The installed modules of the suite. A module is installed exactly when its
// marker file "vesk5/module/<name>" exists under the installation root; the
// file may hold the module's settings as "key=value" lines. HQorinModules
// answers these facts by module name to templates and the system (the
// command system owns one and offers it as "Modules"). Availability and
// settings are read once per object and kept for its life.

#include <cstdint>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"

// One module of the fixed table. Marker paths are built only from the
// table's names, never from outside text.
class HQorinModule : public HObject {
public:
    // id: a row of the module table, -1 for none.
    explicit HQorinModule(int32_t id = -1);
    ~HQorinModule() override;

    // "Available" (no case): the integer 1 when available, else the empty
    // value. Any other name: the setting of that name as a string (in
    // HObject::SharedResult), or the empty value when the module is not
    // available or has no such setting.
    const HValue& GetValue(const char* name) override;
    // "Available" (no case): SetAvailable with the value's number (0 off,
    // anything else on). Other names are ignored.
    void SetValue(const char* name, const HValue& value) override;

    // True when the marker file exists as a file (a directory does not
    // count). Cached for the life of the object; a module without a table
    // row is never available.
    bool IsAvailable();
    // Creates the marker file empty (flag set) or removes it (flag clear);
    // true on success. A failed creation caches "not available"; a failed
    // removal leaves availability unknown, so the next question reads the
    // disk again. File errors never raise.
    bool SetAvailable(bool flag);
    // out := the setting of that name (case ignored) and true; false with
    // out empty when the module is not available, the file cannot be read
    // or the name is not set. The file is read on the first call.
    bool GetSetting(const char* name, HString& out);

    int32_t GetID() const { return m_id; }
    // The marker file's path; false for a module without a table row.
    bool GetMarkerPath(HString& path) const;

private:
    // Reads the marker file's lines into the values; false when it cannot
    // be opened.
    bool LoadSettings();

    int32_t m_id;
    int32_t m_available = -1;
    bool m_loaded = false;
    HHashMapStringToString m_values;
};

// The six modules of the table, IDs 0 to 5 in table order.
class HQorinModules : public HObject {
public:
    static constexpr int32_t kModuleCount = 6;

    HQorinModules();
    ~HQorinModules() override;

    // The module of that name (case ignored), or null.
    HObject* GetObject(const char* name) override;

    // The ID of the name (case ignored), or -1.
    static int32_t FindModuleID(const char* name);
    // The table's name of an ID, or null outside 0 to 5.
    static const char* GetModuleName(int32_t id);
    // IsAvailable of the named module; false for an unknown name.
    bool IsModuleAvailable(const char* name);
    // SetAvailable of the module with that ID; nothing (false) for an ID
    // outside 0 to 5.
    bool SetModuleAvailable(int32_t id, bool flag);
    // The module of an ID, or null outside 0 to 5.
    HQorinModule* GetModule(int32_t id);

private:
    HQorinModule m_modules[kModuleCount];
};

#endif  // SYSTEM_HQORINMODULES_H_
