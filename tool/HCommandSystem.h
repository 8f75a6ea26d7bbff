#ifndef TOOL_HCOMMANDSYSTEM_H_
#define TOOL_HCOMMANDSYSTEM_H_

// HCommandSystem is the tool's system object: the suite's data system plus
// the installed modules and the MIME types as named objects, a few version
// values, four template methods that edit the request's arguments or
// reorder stored lists, and the removal of one or all users' personal data.
// The command server owns the one instance as a member; it is the process's
// HSystem while the server exists (GetCommandSystem).

#include <cstdint>
#include <functional>

#include "VESKTools/HValue.h"
#include "server/HMimeTypes.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinModules.h"

class HCommandServer;
class HVector;

// Services of the modules that removing a user's personal data calls. The
// modules register them at start-up; an empty slot means the module is not
// built in, so it holds no data of the user and the step does nothing.
struct HCommandSystemHooks {
    // Cabinet: the hidden folder of that name (compared without case) of the
    // user, 0 when there is none; delete every file of a folder without
    // access checks; remove a hidden folder that has no subfolders or files.
    std::function<uint32_t(const char* name, uint32_t userID)> findHiddenFolder;
    std::function<void(uint32_t folderID)> removeFolderFiles;
    std::function<void(uint32_t folderID)> removeEmptyHiddenFolder;
    // Address book: delete every address card of the user's person index.
    std::function<void(uint32_t userID)> removeUserAddressCards;
    // Schedule: delete the shared calendar's events that belong to the user
    // alone, with their links, in committed batches.
    std::function<void(uint32_t userID)> removeUserEvents;
    // Queue the deletion of a data-file path at commit. Empty: the deletion
    // goes on the system object's own queue of file actions.
    std::function<void(const char* path)> queueFileRemoval;
    // The template engine's resolution of a name ("Up", "Down", "Top",
    // "Bottom" for ChangeOrder). Empty: the request argument of that name.
    std::function<HValue(const char* name)> resolveTemplateName;
};

class HCommandSystem : public HQorinDataSystem {
public:
    // The data version against which "IsVersionUp" tests.
    static constexpr int32_t kDataVersion = 9001;

    HCommandSystem();
    ~HCommandSystem() override;

    // "QorinServer", "WorkFlowServer", "IsVersionUp", "ODBVersion",
    // "BuildVersion", "IsASP", "IsCloud", "ASPVersion" (no case); any other
    // name as HSystem answers it.
    const HValue& GetValue(const char* name) override;
    // "Modules", "MIME", "MessageMgr" (no case); else the data system's.
    HObject* GetObject(const char* name) override;
    // "AddParameter", "RemoveParameter", "ChangeOrder", "ChangeOrderAll" (no
    // case), each answering the empty value; else the data system's.
    const HValue& Invoke(const char* name, HVector* args) override;
    // Removes one user's personal data: database file (and its mirror) and
    // file directory at commit, the user's data files, thumbnails, the
    // user's own schedule events (committed as they go), hidden cabinet
    // folder, address cards, status directories and alerts.
    void RemoveUserData(uint32_t userID) override;
    // The same for every user of "Users", with all personal databases.
    void RemoveAllUserData() override;

    // The template method bodies, for callers that have the values at hand.
    void AddParameter(const HValue& name, const HValue& value);
    void RemoveParameter(const char* name);
    void ChangeOrder(HVector* args);
    void ChangeOrderAll(HVector* args);

    // The installed modules and the MIME-type object: the system's own
    // HQorinModules and HMIMEFile unless replaced.
    void SetModulesObject(HObject* modules) { m_modules = modules; }
    HQorinModules& GetInstalledModules() { return m_modulesObject; }
    void SetMimeObject(HObject* mime) { m_mime = mime; }

    // Registration points of the modules (see HCommandSystemHooks).
    static HCommandSystemHooks& Hooks();

private:
    // Steps of RemoveUserData shared with RemoveAllUserData: cabinet,
    // address cards, status directories, alerts.
    void RemoveUserModuleData(uint32_t userID);

    HMIMEFile m_mimeFile;
    HQorinModules m_modulesObject;
    HObject* m_mime = nullptr;
    HObject* m_modules = nullptr;
};

// The process's system object as the command system; HServerException 501
// when there is none and 101 when it is of another class. The first answer
// is kept until the object is destroyed.
HCommandSystem* GetCommandSystem();

#endif  // TOOL_HCOMMANDSYSTEM_H_
