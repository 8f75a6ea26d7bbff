/*
 * Turns the lines of a page template into a tree of items. Parse takes lines from the reader and
 * sorts them into comments, statements, include directives and text, which is cut into pieces and
 * embedded names. A statement that opens a block creates a child flow, whose own Parse reads on
 * from the same reader until CheckEnd meets the closing word, so nesting in the template is
 * recursion here. The codes 1, 0 and -1 carry a close, the end of the file or "go on" back through
 * that recursion.
 */
#include "script/HScriptFlow.h"

#include <cstring>
#include <new>

#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "script/HEvalItems.h"
#include "script/HScriptContext.h"
#include "script/HScriptLimits.h"
#include "script/HScriptReader.h"
#include "script/internal/ScriptAlloc.h"

namespace {

bool Is(const HString& word, const char* keyword) {
    return HStrCmpNoCase(word.GetText(), keyword) == 0;
}

// A node built from a statement's words. The constructor owns the words from
// its first instruction on, also when it raises a syntax error, so they leave
// the caller's hands before it runs.
template <class T>
T* NewWithWords(std::unique_ptr<HScriptWordList>& words, int32_t kind) {
    // Memory comes first and apart from the construction: if it cannot be had, the words still
    // belong to the caller's pointer and are freed there.
    void* memory = T::operator new(sizeof(T), std::nothrow);
    if (memory == nullptr) HTHROW(HToolsException, 2);
    HScriptWordList* raw = words.release();
    try {
        return ::new (memory) T(raw, kind);
    } catch (...) {
        // Just the raw memory is given back; the words went to the constructor and must not be
        // deleted a second time here.
        T::operator delete(memory);
        throw;
    }
}

void DeleteItems(HPtrList& list) {
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) delete static_cast<HScriptItem*>(list.GetNext(pos));
    // The list still holds the deleted pointers at this point; emptying it lets the flow be filled
    // again.
    list.RemoveAll();
}

}  // namespace

// ---- HScriptFlow -----------------------------------------------------------

HScriptFlow::HScriptFlow(HScriptWordList* words, int32_t kind) : HScriptLine(words, kind) {
    // Without words, as for a page root, kind 0 stays kind 0. A caller that already knows the
    // kind, as for elif or case, passes it and skips this test.
    if (kind == kFlowBody && m_words) m_kind = DecideKind(*m_words);
    if (m_kind == kFlowIf || m_kind == kFlowSelect || m_kind == kFlowCase) ParseExpression();
}

// Deleting m_else runs down a whole elif chain, since each elif is the else branch of the one
// before it.
HScriptFlow::~HScriptFlow() {
    RemoveAllItems();
    DeleteItems(m_cases);
    delete m_else;
    delete m_expression;
}

// "for $i = 1 to 10" passes the first test with the words for, $i, =, 1, to and 10. A "for" that
// fits neither form reaches the raise at the end, as does an unknown keyword.
int32_t HScriptFlow::DecideKind(const HScriptWordList& w) {
    const HString& first = w.GetWord(0);
    if (Is(first, "for")) {
        if (w.GetWord(1).GetAt(0) == '$' && w.GetWord(2).Compare("=") == 0 &&
            !w.GetWord(3).IsEmpty() && Is(w.GetWord(4), "to") && !w.GetWord(5).IsEmpty()) {
            return kFlowForTo;
        }
        if (Is(w.GetWord(1), "each") && w.GetWord(2).GetAt(0) == '$' && Is(w.GetWord(3), "in") &&
            w.GetWord(4).GetAt(0) == '$') {
            return kFlowForEach;
        }
    } else if (Is(first, "if")) {
        return kFlowIf;
    } else if (Is(first, "select")) {
        return kFlowSelect;
    }
    HTHROW(HServerException, 301);
}

void HScriptFlow::ParseExpression() {
    HPosition pos = m_words ? m_words->FindIndex(1) : nullptr;
    if (pos == nullptr) HTHROW(HServerException, 301);
    // Parsed before it is kept: a syntax error leaves the constructor, and a
    // constructor that raises runs no destructor of its own class.
    std::unique_ptr<HEvalItems> expression(NewScriptNode<HEvalItems>(1, false));
    expression->Parse(*m_words, pos);
    m_expression = expression.release();
}


bool HScriptFlow::IsFlowKind(int32_t kind) { return kind == m_kind; }


// Else branch, cases and expression stay; the destructor deletes those separately.
void HScriptFlow::RemoveAllItems() { DeleteItems(m_children); }

// The item is held by a smart pointer until the list has it, so a failing AddTail does not leak
// it.
void HScriptFlow::AppendChild(HScriptItem* item) {
    std::unique_ptr<HScriptItem> owned(item);
    m_children.AddTail(owned.get());
    owned.release();
}

void HScriptFlow::AddText(const char* text, int32_t length) {
    if (length <= 0) return;
    AppendChild(NewScriptNode<HScriptItem>(text, length));
}

// ---- Parsing ---------------------------------------------------------------

int32_t HScriptFlow::Parse(HScriptReader& reader, bool filesAllowed) {
    // The counter is shared by nested flows, branches and subs, so it bounds the recursion as a
    // whole and not one kind of block.
    HScriptDepthGuard guard(HScriptContext::Instance().ParseDepth(), kScriptMaxParseDepth);
    static constexpr char kInclude[] = "<!--#include file=\"";
    static constexpr char kIncludeFiles[] = "<!--#include files=\"";
    while (reader.ReadLine()) {
        const char* line = reader.GetLine();
        // Tested before the single quote, or a comment would be parsed as a statement.
        if (line[0] == '\'' && line[1] == '\'') continue;  // comment
        if (line[0] == '\'') {
            const int32_t result = ParseStatement(line + 1, reader, filesAllowed);
            if (result >= 0) return result;
        } else if (std::strncmp(line, kInclude, sizeof kInclude - 1) == 0) {
            // sizeof counts the terminating NUL, so one less is the prefix length and the rest
            // begins at the first character of the file name.
            AddIncludeFile(line + sizeof kInclude - 1);
        } else if (filesAllowed &&
                   std::strncmp(line, kIncludeFiles, sizeof kIncludeFiles - 1) == 0) {
            AddIncludeFiles(line + sizeof kIncludeFiles - 1);
        } else {
            ParseTextLine(line, reader.GetLength());
        }
    }
    // A block still open at the end of the file also answers 0, which tells the enclosing parse
    // that there is nothing left to read.
    return 0;
}

int32_t HScriptFlow::ParseStatement(const char* text, HScriptReader& reader, bool filesAllowed) {
    std::unique_ptr<HScriptWordList> words(NewScriptNode<HScriptWordList>());
    words->Split(text);
    // The closing test runs before the keywords are looked at, so each flow sees its own end
    // first. After true the words may be null and must not be touched.
    if (CheckEnd(words, reader, filesAllowed)) return 1;
    const HString& first = words->GetWord(0);
    if (Is(first, "for") || Is(first, "if") || Is(first, "select")) {
        HScriptFlow* flow = NewWithWords<HScriptFlow>(words, kFlowBody);
        // Appended before its body is parsed: a syntax error inside then leaves the new flow owned
        // by this one.
        AppendChild(flow);
        return flow->Parse(reader, filesAllowed) == 0 ? 0 : -1;
    }
    if (Is(first, "sub")) return ParseSub(std::move(words), reader, filesAllowed);
    const int32_t count = words->GetCount();
    if (count == 0) return -1;
    if (count == 1 && (first.Compare("\r\n") == 0 || first.Compare("\n") == 0)) return -1;
    AppendChild(NewWithWords<HScriptLine>(words, -1));
    return -1;
}

int32_t HScriptFlow::ParseSub(std::unique_ptr<HScriptWordList> words, HScriptReader& reader,
                              bool filesAllowed) {
    // A sub is registered where its definition is parsed, wherever it stands;
    // the first definition of a name wins.
    HScriptSub* sub = HScriptContext::Instance().GetSubMap().AddSub(words->GetWord(1).GetText());
    sub->SetWords(words.release());
    if (sub->Parse(reader, filesAllowed) == 0) return 0;
    // The entry is added once endsub has been read. It marks the place of the definition, while
    // the sub itself stays with the sub map.
    AppendChild(NewScriptNode<HScriptSubEntry>(sub));
    return -1;
}

bool HScriptFlow::CheckEnd(std::unique_ptr<HScriptWordList>& words, HScriptReader& reader,
                           bool filesAllowed) {
    const HString& first = words->GetWord(0);
    bool closes = false;
    switch (m_kind) {
        case kFlowForTo:
        case kFlowForEach:
            closes = Is(first, "next");
            break;
        case kFlowIf:
            if (Is(first, "elif") || Is(first, "else")) {
                const int32_t kind = Is(first, "elif") ? kFlowIf : kFlowElse;
                delete m_else;
                // Set to null before the new branch is built, because its constructor can raise
                // and the destructor would then delete the old branch twice.
                m_else = nullptr;
                m_else = NewWithWords<HScriptFlow>(words, kind);
                // The new branch reads up to the endif itself, so one endif closes the chain: the
                // else answers, then each elif, then the if.
                m_else->Parse(reader, filesAllowed);
                return true;
            }
            closes = Is(first, "endif");
            break;
        case kFlowElse:
            closes = Is(first, "endif");
            break;
        case kFlowSelect:
            if (Is(first, "case") || Is(first, "default")) {
                RunBranchLoop(std::move(words), reader, filesAllowed);
                return true;
            }
            closes = Is(first, "endselect");
            break;
        case kFlowCase:
            if (Is(first, "case") || Is(first, "default")) {
                // A case does not nest the next one. It leaves the words with the reader for
                // RunBranchLoop, which builds the next branch beside this one.
                reader.Handoff() = std::move(words);
                return true;
            }
            closes = Is(first, "endselect");
            break;
        case kFlowDefault:
            closes = Is(first, "endselect");
            break;
        case kFlowSub:
            closes = Is(first, "endsub");
            break;
        default:
            break;
    }
    if (closes) words.reset();
    return closes;
}

void HScriptFlow::RunBranchLoop(std::unique_ptr<HScriptWordList> words, HScriptReader& reader,
                                bool filesAllowed) {
    // With "case 1", "case 2", "endselect" the first turn ends at the second case and picks up its
    // words; the second turn ends at endselect with nothing handed over, which stops the loop. A
    // long select therefore uses no more parse depth than a short one.
    while (words) {
        const bool isCase = Is(words->GetWord(0), "case");
        HScriptFlow* branch = NewWithWords<HScriptFlow>(words, isCase ? kFlowCase : kFlowDefault);
        if (isCase) {
            std::unique_ptr<HScriptFlow> owned(branch);
            m_cases.AddTail(branch);
            owned.release();
        } else {
            delete m_else;
            m_else = branch;
        }
        // At the end of the file the select and the whole parse end here.
        if (branch->Parse(reader, filesAllowed) == 0) return;
        words = std::move(reader.Handoff());
    }
}

// ---- Text lines and include directives ---------------------------------------

void HScriptFlow::ParseTextLine(const char* line, int32_t length) {
    int32_t pos = 0;
    int32_t pieceStart = 0;
    while (pos < length) {
        // The byte after a "$" is at most the terminating NUL.
        if (line[pos] != '$' || !IsScriptNameStart(static_cast<unsigned char>(line[pos + 1]))) {
            ++pos;
            continue;
        }
        // False when a dot stands directly before the "$", as in "a.$b"; at the start of a line it
        // is true.
        const bool dotted = !(pos > 0 && line[pos - 1] == '.');
        // In "Hi $n" the "$" is at 3, so the three bytes before it become a text item. Two names
        // side by side give length 0, and no item.
        AddText(line + pieceStart, pos - pieceStart);
        int32_t next = pos + 1;
        HString name;
        ScanEmbedName(line, dotted, name, next);
        AppendChild(NewScriptNode<HScriptEmbed>(name));
        pos = pieceStart = next;
    }
    int32_t last = length - pieceStart;
    // Two backslashes before the line break join the output to the next line.
    const char* piece = line + pieceStart;
    if (last >= 3 && std::strncmp(piece + last - 3, "\\\\\n", 3) == 0) {
        // For "ab", two backslashes and a line feed, last goes from 5 to 2, so the break is
        // dropped together with the backslashes.
        last -= 3;
    } else if (last >= 4 && std::strncmp(piece + last - 4, "\\\\\r\n", 4) == 0) {
        last -= 4;
    }
    AddText(piece, last);
}

void HScriptFlow::AddIncludeFile(const char* rest) {
    const char* quote = std::strchr(rest, '"');
    if (quote == nullptr) return;  // no closing quote: the line is dropped
    // Parsing records just the name, up to the first closing quote; whatever follows on the line
    // is ignored.
    HScriptInclude* include = NewScriptNode<HScriptInclude>(false);
    std::unique_ptr<HScriptInclude> owned(include);
    include->SetFileName(rest, static_cast<int32_t>(quote - rest));
    AppendChild(owned.release());
}
