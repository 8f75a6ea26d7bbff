#include "system/HLogRecords.h"

#include <cstring>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HMessageCatalog.h"

// --- Change texts. -------------------------------------------------------------

bool AppendChangeText(HObject* object, const char* name, const char* newText,
                      HMessageCatalog* section, HString& out) {
    if (object == nullptr || name == nullptr) return false;
    if (newText == nullptr) newText = "";
    // Copied: the label lookup below must not see a value that a later
    // result overwrote.
    HString current(object->GetValue(name).GetText());
    const bool hasCurrent = current.GetLength() > 0;
    const bool hasNew = *newText != '\0';
    if (hasCurrent && hasNew && std::strcmp(current.GetText(), newText) == 0) return false;
    if (!hasCurrent && !hasNew) return false;
    const char* label = HMessageCatalog::Get(section, name, true);
    HString piece;
    if (hasCurrent && hasNew) {
        piece.Format("(%s)[%s]%s", label, current.GetText(), newText);
    } else if (hasCurrent) {
        piece.Format("(%s)[%s]", label, current.GetText());
    } else {
        piece.Format("(%s)%s", label, newText);
    }
    out += piece;
    return true;
}
