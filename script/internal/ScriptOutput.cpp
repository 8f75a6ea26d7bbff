/*
 * Forwards the script engine's four output calls to the server's own functions.
 */
#include "script/internal/ScriptOutput.h"

#include "VESKTools/HOutput.h"
#include "server/HEnv.h"
#include "server/HPageWriters.h"
#include "server/HTextToHtml.h"

namespace script_output {

void WriteHtml(const char* text) { WriteHtmlEscaped(text); }

void WriteEmbed(const char* text) { WriteEmbedText(text); }

void WriteTextAsHtml(const char* text) { ::WriteTextAsHtml(text, 0, false); }

// Without the leading "::" this would call itself endlessly.
bool IsMSIE() { return ::IsMSIE(); }

}  // namespace script_output
