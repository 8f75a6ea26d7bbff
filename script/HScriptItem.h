#ifndef SCRIPT_HSCRIPTITEM_H_
#define SCRIPT_HSCRIPTITEM_H_

// The leaves of a parsed template: HScriptItem (a literal text piece),
// HScriptEmbed (a name embedded after "$") and HScriptLine (a statement line,
// classified by its first word when it is built). Flows (HScriptFlow.h)
// derive from HScriptLine. Every item belongs to the flow that holds it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "VESKTools/HString.h"
#include "script/HScriptWordList.h"

class HFile;
class HObject;
class HScriptNamePlan;
class HScriptSub;
class HValue;
class HVector;

// Line kinds of statement lines (the first word decides; flows reuse the
// field for their flow kind).
enum HScriptLineKind : int32_t {
    kLineNothing = 0,  // first word empty (a quoted empty word)
    kLineAssign = 1,   // $target = value..., or a call line $name args...
    kLineSet = 2,      // set $target = $source [args...] | null
    kLineInit = 3,     // init $v = value
    kLineToggle = 4,   // toggle $v value1 value2 ...
    kLineInc = 5,      // inc $v [step]
    kLineOptions = 6,  // options ...
    kLineView = 7,     // view [$text [switch]]
    kLineCall = 8,     // call name [args...]
    kLineExit = 9,
    kLineContinue = 10,
    kLineAbort = 11,
    kLineSortArguments = 12,
    kLineSortCheck = 13,       // accepted, does nothing
    kLineSortSearchTest = 14,  // accepted, does nothing
    kLineVar = 15,             // var $v [= value...]
    kLineVarSet = 16,          // var set $v = $source [args...] | null
};

class HScriptItem {
public:
    HScriptItem() = default;
    explicit HScriptItem(const char* text, int32_t length = -1);
    virtual ~HScriptItem();
    HScriptItem(const HScriptItem&) = delete;
    HScriptItem& operator=(const HScriptItem&) = delete;

    // Items of every kind live in the small-block pool, as their texts and
    // word lists do: a page's tree is a few dozen small nodes freed together
    // at the next load, and on the heap they filled its fast bins only for
    // the template file's stdio buffer to consolidate them again. The plain
    // form raises HBadAllocException when the pool is exhausted; the nothrow
    // form answers null.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // Runs the item; answers a control code (0 go on, 1 exit, 2 continue,
    // 3 abort). A text piece writes its text unchanged.
    virtual int32_t Run();
    // True when the item is a flow of that kind.
    virtual bool IsFlowKind(int32_t kind);
    // Appends the item's compiled record to an open file positioned at its
    // end; true on success.
    virtual bool Compile(HFile* file);

    const HString& GetText() const { return m_text; }

protected:
    // The literal text of a piece, the name of an embed, the file name of an
    // include; empty for lines and other flows.
    HString m_text;
};

class HScriptEmbed : public HScriptItem {
public:
    explicit HScriptEmbed(const HString& name);
    ~HScriptEmbed() override;
    int32_t Run() override;
    bool Compile(HFile* file) override;

private:
    // The name taken apart at the first run.
    std::unique_ptr<HScriptNamePlan> m_plan;
};

class HScriptLine : public HScriptItem {
public:
    // Takes the words and classifies the line by its first word;
    // HServerException 301 for an unknown first word or a broken word rule.
    explicit HScriptLine(HScriptWordList* words);
    // Takes the words (may be null) with a given kind; no classification
    // unless the kind is negative.
    HScriptLine(HScriptWordList* words, int32_t kind);
    ~HScriptLine() override;

    int32_t Run() override;
    bool Compile(HFile* file) override;

    // The line kind of a statement's words; HServerException 301 when no kind
    // fits or a word rule is broken.
    static int32_t Classify(const HScriptWordList& words);

    // The statements, one operation per kind; each answers its control code.
    int32_t RunAssign();
    int32_t RunSet();
    int32_t RunInit();
    int32_t RunToggle();
    int32_t RunInc();
    int32_t RunOptions();
    int32_t RunView();
    int32_t RunCall();
    int32_t RunVar();
    int32_t RunVarSet();

    // Calls by a word of this line, with the words from index first on as
    // arguments. CallNamed: "$path.method" calls the method of that object;
    // a word without "." names a sub (or a request argument holding a sub's
    // name), called with its code dropped; answers the method's result, else
    // the empty value.
    const HValue* CallNamed(const char* word, int32_t first);
    // Runs the sub with the expanded words as arguments; its control code.
    int32_t CallSub(HScriptSub* sub, int32_t first);
    // The engine's own list, map and record methods, else the object's
    // Invoke.
    const HValue* CallMethod(HObject* object, const char* method, int32_t first);

    HScriptWordList* GetWords() const { return m_words.get(); }
    int32_t GetKind() const { return m_kind; }

protected:
    std::unique_ptr<HScriptWordList> m_words;
    int32_t m_kind = 0;
};

// Empties the vector and appends each non-empty line of the text as a string
// value (lines end at LF; a CR before it is dropped; a rest after the last LF
// counts when not empty). Also used by modules that fill value vectors from
// multi-line settings.
void SetListFromLines(HVector* vector, const char* text);
void SetListFromValueText(HVector* vector, const HValue& value);

#endif  // SCRIPT_HSCRIPTITEM_H_
