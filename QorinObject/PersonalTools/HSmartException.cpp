/*
 * Names the exception class and reads catalogue texts, 16504 through the key "Smart.Error.16504".
 */
#include "QorinObject/PersonalTools/HSmartException.h"

#include "server/HMessageCatalog.h"

const char* HSmartException::GetClassName() const { return "SmartException"; }

const char* GetSmartErrorText(int32_t code) { return GetMessageText("Smart.Error.%d", code); }
