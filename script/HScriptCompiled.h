#ifndef SCRIPT_HSCRIPTCOMPILED_H_
#define SCRIPT_HSCRIPTCOMPILED_H_

// Compiled templates (".vesks" files): writing a parsed page or include as a
// flat image of records (HScriptRecord.h), loading a current image, and
// running its records with the behaviour of the parsed objects they were
// written from.
//
// File: the 12-byte header {u32 6109, u32 file length (0 while written),
// i32 template modification time}, the sub records (type 5) hoisted out of
// every depth in tree order, then one body flow record (kind 0).

#include <cstdint>
#include <memory>

class HFile;
class HScript;
class HScriptFlow;
class HScriptSub;
class HString;
class HValue;
class HVector;
class HObject;

// Writes the compiled file of the page or include of that name from its
// parsed flow (the page's root flow or an HScriptInclude). False when the
// file is current, locked by another writer, or anything fails (a partly
// written file is removed).
bool CompileTemplateFile(HScript* script, const char* name, HScriptFlow* flow);

// Loads the current compiled file of a name into an image ((length - 12)
// rounded down to a multiple of 8, + 16 bytes, 8 zero bytes after the
// records) after checking every record; null when there is none, it is
// stale or it is damaged.
std::unique_ptr<unsigned char[]> LoadCompiledImage(const char* name, int32_t& length);
// Checks the records of an image of length bytes: subs, then one body flow
// record that ends the image; every size, count, word index and string
// inside its owner. True when the runners may walk it.
bool CheckCompiledImage(const unsigned char* image, int32_t length);
// Loads an include's compiled file and registers its subs; the first body
// record, or null (image then empty).
const unsigned char* LoadCompiledInclude(HScript* script, const char* name,
                                         std::unique_ptr<unsigned char[]>& image);
// Registers the sub records from first on and binds them; the first record
// before end that is not a sub record, or null.
const unsigned char* RegisterCompiledSubs(const unsigned char* first, const unsigned char* end);

// Runners; each answers a control code (0 go on, 1 exit, 2 continue, 3 abort).
int32_t RunCompiledRecord(const unsigned char* record);
int32_t RunCompiledFlow(const unsigned char* record);
int32_t RunCompiledBody(const unsigned char* record);
int32_t RunCompiledLine(const unsigned char* record);
int32_t RunCompiledText(const unsigned char* record);
int32_t RunCompiledEmbed(const unsigned char* record);
// Runs the sub with the values of the words of a tokens record from first on.
int32_t CallSubWithWords(HScriptSub* sub, const unsigned char* tokens, int32_t first);
// Calls by a word of a tokens record, with the words from first on as
// arguments (the twins of the parsed line's CallNamed and CallMethod).
const HValue* EvaluateCompiledCall(const unsigned char* tokens, const char* word, int32_t first);
const HValue* InvokeCompiledMethod(const unsigned char* tokens, HObject* object,
                                   const char* method, int32_t first);

#endif  // SCRIPT_HSCRIPTCOMPILED_H_
