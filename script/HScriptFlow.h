#ifndef SCRIPT_HSCRIPTFLOW_H_
#define SCRIPT_HSCRIPTFLOW_H_

// Flows of a parsed template: HScriptFlow (a body of items: the page root, a
// loop, an "if" branch, a select and its cases) and its kinds HScriptInclude
// (a file included when it first runs), HScriptSub (a sub's body, owned by the
// sub map) and HScriptSubEntry (the place of a sub definition in its parent,
// which never owns the sub). Every flow owns its children, else branch, cases,
// expression and words.

#include <cstdint>
#include <memory>

#include "VESKTools/HPtrList.h"
#include "script/HScriptItem.h"

class HEvalItems;
class HFile;
class HScriptReader;
class HVector;

// Flow kinds.
enum HScriptFlowKind : int32_t {
    kFlowBody = 0,     // page root, sub entry placeholder; ends at end of file
    kFlowInclude = 1,  // include; ends at the end of its file
    kFlowForTo = 2,    // for $v = a to b ... next
    kFlowForEach = 3,  // for each $v in $source [filter] ... next
    kFlowIf = 4,       // if / elif ... (elif | else | endif)
    kFlowElse = 5,     // else ... endif
    kFlowSelect = 6,   // select ... endselect
    kFlowCase = 7,     // case ... (case | default | endselect)
    kFlowDefault = 8,  // default ... endselect
    kFlowSub = 9,      // sub ... endsub; never run in place
};

class HScriptFlow : public HScriptLine {
public:
    // Takes the words (may be null). Kind 0 with words decides the kind from
    // them ("for" of either form, "if", "select"), else HServerException 301.
    // Kinds 4, 6 and 7 parse their expression from the words after the
    // keyword; nothing after it is a syntax error (301).
    HScriptFlow(HScriptWordList* words, int32_t kind);
    ~HScriptFlow() override;

    // Runs by kind: bodies, for-to, for-each, if and select; includes and
    // subs answer 0 here (they run through their own operations).
    int32_t Run() override;
    bool IsFlowKind(int32_t kind) override;
    bool Compile(HFile* file) override;
    // The children in order, passing over sub definitions; the first
    // non-zero code, else 0.
    int32_t RunBody();
    // for $v = a to b: the bounds read once; 1 ends the loop, 3 is passed up.
    int32_t RunForTo();
    // for each $v in $source [filter]: a vector's values, a collection's or
    // map's objects (those the System object lets the filter read), or the
    // values of a request field sent several times.
    int32_t RunForEach();
    int32_t RunIf();
    // The select value is taken once; the first equal case runs, else the
    // default; no case falls through.
    int32_t RunSelect();

    // Reads lines into this flow: 1 when its closing line was read, 0 at the
    // end of the file. filesAllowed admits the "files=" include form (the
    // page's own template, never an included file). HServerException 301 for
    // a syntax error; the reader's line number then names the line.
    virtual int32_t Parse(HScriptReader& reader, bool filesAllowed);
    // True when the statement closed or continued this flow; the words are
    // then consumed (words becomes null).
    virtual bool CheckEnd(std::unique_ptr<HScriptWordList>& words, HScriptReader& reader,
                          bool filesAllowed);
    // Compiled records of branches, "if", cases, selects and hoisted subs.
    virtual int32_t CompileBranch(HFile* file);
    virtual bool CompileIf(HFile* file);
    virtual bool CompileCase(HFile* file);
    virtual bool CompileSelect(HFile* file);
    virtual bool CompileSubs(HFile* file);

    // Deletes the children.
    void RemoveAllItems();
    // A text piece of length bytes (nothing for length 0).
    void AddText(const char* text, int32_t length);

    const HPtrList& GetChildren() const { return m_children; }
    HScriptFlow* GetElse() const { return m_else; }
    const HPtrList& GetCases() const { return m_cases; }
    HEvalItems* GetExpression() const { return m_expression; }

protected:
    // Takes over an item and appends it to the children.
    void AppendChild(HScriptItem* item);

private:
    static int32_t DecideKind(const HScriptWordList& words);
    void ParseExpression();
    // 1 closed, 0 end of file, -1 go on reading.
    int32_t ParseStatement(const char* text, HScriptReader& reader, bool filesAllowed);
    int32_t ParseSub(std::unique_ptr<HScriptWordList> words, HScriptReader& reader,
                     bool filesAllowed);
    void ParseTextLine(const char* line, int32_t length);
    void AddIncludeFile(const char* rest);
    void AddIncludeFiles(const char* rest);
    void RunBranchLoop(std::unique_ptr<HScriptWordList> words, HScriptReader& reader,
                       bool filesAllowed);

    HPtrList m_children;            // HScriptItem*, owned, in template order
    HScriptFlow* m_else = nullptr;  // kind 4: next elif/else; kind 6: default
    HEvalItems* m_expression = nullptr;
    HPtrList m_cases;  // kind 6: the kind 7 flows, owned
};

class HScriptInclude : public HScriptFlow {
public:
    // An unlisted include is not entered into the run's loaded-include list.
    explicit HScriptInclude(bool unlisted);
    ~HScriptInclude() override;

    // Loads the file on the first run (or shares the body of a loaded
    // include of the same file-name text) and runs the body in an include
    // scope; a file that cannot be opened runs as nothing.
    // HServerException 101 when include runs nest too deep.
    int32_t Run() override;
    bool Compile(HFile* file) override;
    // Loads once: shares, or parses the named page file into this include
    // (files not allowed) and lists it as loaded unless unlisted.
    void Load();
    // The file name with its first "$" name replaced by the name's value;
    // false when that value could leave the page folder (".", "/", "\\").
    bool ResolveName(HString& name);

    // The file name as written in the directive.
    void SetFileName(const char* name, int32_t length = -1) { m_text.AssignChars(name, length); }
    bool IsUnlisted() const { return m_unlisted; }

    // An include made from a compiled include record: the record it came
    // from. Its load first tries the compiled file of its resolved name.
    void SetCompiledOrigin(const unsigned char* record) { m_origin = record; }
    const unsigned char* GetCompiledOrigin() const { return m_origin; }
    // The resolved name the body was loaded under (empty before the load).
    const HString& GetLoadedName() const { return m_loadedName; }
    // Runs the loaded image's body flow record in an include scope, or the
    // parsed body when the include fell back to its text form.
    int32_t RunCompiled();

protected:
    bool m_unlisted;
    bool m_loaded = false;               // set at the first load attempt
    HScriptInclude* m_shared = nullptr;  // an include of the same name holding the body
    const unsigned char* m_origin = nullptr;  // the compiled include record, not owned
    std::unique_ptr<unsigned char[]> m_image;  // loaded compiled image
    const unsigned char* m_body = nullptr;     // the image's body flow record
    HString m_loadedName;
};

// Writes an include's body flow record (kind 0, no tokens record).
bool CompileIncludeBody(HScriptInclude* include, HFile* file);

class HScriptSub : public HScriptFlow {
public:
    HScriptSub();
    ~HScriptSub() override;

    // A sub definition runs as nothing where it stands.
    int32_t Run() override;
    // Binds the sub to a compiled sub record; calls then run the record.
    virtual void BindEntry(const unsigned char* record);
    // Runs a bound sub with its arguments.
    virtual int32_t Call(HVector* args);

    // Replaces the words of the "sub" line (word 1 the name, words from index
    // 2 that begin with "$" the parameters); takes them over.
    void SetWords(HScriptWordList* words);
    // Runs the sub with its arguments in a sub scope: the parameters (words
    // from index 2 that begin with "$") are declared from the arguments by
    // position; a missing, empty or null-object argument is the empty value.
    // HServerException 301 when a parameter cannot be declared, 101 when
    // sub calls nest too deep.
    int32_t Invoke(HVector* args);

    const unsigned char* GetBoundRecord() const { return m_record; }

private:
    const unsigned char* m_record = nullptr;
};

class HScriptSubEntry : public HScriptFlow {
public:
    explicit HScriptSubEntry(HScriptSub* sub);
    ~HScriptSubEntry() override;

    int32_t Run() override;
    // Forwarded to the sub; without one: false, true and true.
    bool IsFlowKind(int32_t kind) override;
    bool Compile(HFile* file) override;
    bool CompileSubs(HFile* file) override;

    HScriptSub* GetSub() const { return m_sub; }

private:
    HScriptSub* m_sub;  // owned by the sub map
};

#endif  // SCRIPT_HSCRIPTFLOW_H_
