#ifndef QORINOBJECT_PERSONALTOOLS_HPERSONALTOOLS_H_
#define QORINOBJECT_PERSONALTOOLS_HPERSONALTOOLS_H_

// What the personal tools offer the schedule: the login user's draft
// object, the whereabouts marker files, and the module-wide status-file
// managers with their registration in the data system.

#include <cstdint>
#include <string>
#include <vector>

#include "QorinObject/PersonalTools/HTimeCard.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "system/HStatusFileManager.h"

class HObject;

// The login user's Personal / "Draft" (class "Object", made when missing).
HObject* GetPersonalDraft();

// Whereabouts: one empty marker file per user under "Where/<user ID>",
// named "%04d%02d%02d%02d%02d%02d.%s" (the change's date and time; code
// "01" in, "02" gone home, "03" out). Every change removes the user's
// files first.
class HWhereStatusFileManager : public HStatusFileManager {
public:
    ~HWhereStatusFileManager() override;

    // Applies the queues, then empties them.
    void Commit() override;
    // Replaces the user's file by one for when with the code of action
    // ("PIn" or any other "01", "POut" "02", "Out" "03"); 1.
    int32_t SetStatus(uint32_t user, const HDateTime& when, const char* action);
    // "Quit", "Out", "Come" or empty, with the date-time of that state.
    void GetStatus(uint32_t user, HString& state, HDateTime& when);
    // Queues the removal of every file in the user's directory; 1.
    int32_t RemoveAll(uint32_t user);
    // Queues the removal of the user's whole directory.
    int32_t ClearUser(uint32_t user);
    std::vector<std::string> ListFiles(uint32_t user);
};

std::string MakeWhereFileName(const HDateTime& when, const char* code);

// The module-wide managers and mobile lists (made on first use; reset by
// tests).
HTimeCardStatusFileManager& GetTimeCardStatusFiles();
HWhereStatusFileManager& GetWhereStatusFiles();
void ResetPersonalToolsObjects();
// Fills the data system's slots for the two managers and the removal of a
// user's marker directories, and the database application's slots for a
// user's mobile link and address; done at start-up, again by tests after they
// reset the slots.
void RegisterPersonalToolsServices();

#endif  // QORINOBJECT_PERSONALTOOLS_HPERSONALTOOLS_H_
