// Ini files ("qorin.ini", "mailserver.ini", "logger.ini"): HConfigFile reads a file into named
// sections of key/value pairs, lets callers change them in memory and writes the whole file
// back. Section names and keys are case-sensitive; sections and keys keep their file order.
#ifndef VESKTOOLS_HCONFIGFILE_H_
#define VESKTOOLS_HCONFIGFILE_H_

#include <functional>

#include "VESKTools/HException.h"
#include "VESKTools/HHashMap.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

// One section: its keys and values (HValue, typed from the value text) plus the name.
// Values are read and written through the map operations.
class HConfigSection : public HHashMapStringToValue {
public:
    explicit HConfigSection(const char* name) : m_name(name) {}
    ~HConfigSection() override {}

    const HString& GetName() const { return m_name; }

private:
    HString m_name;
};

// An ini file in memory. Owns its sections.
class HConfigFile {
public:
    HConfigFile() {}
    // Loads path; throws HFileException with the cause (and file and line) Load reported.
    explicit HConfigFile(const char* path);
    virtual ~HConfigFile();
    HConfigFile(const HConfigFile&) = delete;
    HConfigFile& operator=(const HConfigFile&) = delete;

    // Drops all sections, remembers path and reads the file. false when it cannot be opened
    // or a file error is raised while reading; err (optional) then holds the cause, file and
    // line, and the sections read completely up to then stay.
    virtual bool Load(const char* path, HFileException* err = nullptr);
    // Writes every section to path (null = the remembered path), created or truncated under
    // an exclusive lock, permissions 0644. false when the file cannot be opened (cause in err);
    // a file error while writing gives false with err, or is thrown without err.
    // A section name, key or value holding a line break, or an empty key, cannot be written
    // and raises HInvalidArgumentException before the file is touched.
    virtual bool Save(const char* path = nullptr, HFileException* err = nullptr);
    virtual const HString& GetPath() const { return m_path; }
    virtual int GetSectionCount() const { return m_sections.GetCount(); }
    // Deletes every section.
    virtual void RemoveAll();
    virtual bool HasSection(const char* name) const;
    // The named section; a missing one is created empty with create, else
    // HNotFoundException. A null or empty name raises HInvalidArgumentException.
    virtual HConfigSection* GetSection(const char* name, bool create);
    // The named section; HInvalidArgumentException for a null or empty name,
    // HNotFoundException when missing.
    virtual HConfigSection* GetExistingSection(const char* name);
    // Removes and deletes the named section; nothing when absent.
    virtual void RemoveSection(const char* name);

    // Reads the file with Load's syntax and open failures, but hands every
    // key=value line to `visit` in file order, with the name of its section
    // and the value's text as written (not typed): a key given on several
    // lines is seen on each, where Load keeps only the last. False when the
    // file cannot be opened or a file error is raised while reading (cause
    // in err).
    using EntryVisitor =
        std::function<void(const HString& section, const HString& key, const HString& value)>;
    static bool ReadEntries(const char* path, const EntryVisitor& visit,
                            HFileException* err = nullptr);

    // Sections in file order: section name -> HConfigSection*.
    const HHashMapStringToPtr& GetSections() const { return m_sections; }

private:
    // Registers section under its name; an existing section of that name is deleted and
    // replaced in its place of the order.
    void Register(HConfigSection* section);

    HString m_path;
    HHashMapStringToPtr m_sections;
};

#endif  // VESKTOOLS_HCONFIGFILE_H_
