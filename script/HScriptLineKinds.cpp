// Classification of statement lines by their first word, with the word rules
// checked when a template is parsed.
#include <cstring>

#include "VESKTools/HServerException.h"
#include "script/HScriptItem.h"

namespace {

bool Is(const HString& word, const char* keyword) {
    return HStrCmpNoCase(word.GetText(), keyword) == 0;
}

bool IsVariable(const HString& word) { return word.GetAt(0) == '$'; }

// "=" and "null" are compared without case like the keywords.
bool IsVariableOrNull(const HString& word) {
    return !word.IsEmpty() && (IsVariable(word) || Is(word, "null"));
}

struct KeywordKind {
    const char* keyword;
    int32_t kind;
};

// Statements that take no word rule.
constexpr KeywordKind kPlainKeywords[] = {
    {"exit", kLineExit},           {"continue", kLineContinue},
    {"abort", kLineAbort},         {"sortarguments", kLineSortArguments},
    {"sortcheck", kLineSortCheck}, {"sortsearchtest", kLineSortSearchTest},
};

// -1 when the keyword is unknown; otherwise the kind when its rule holds,
// else 0 with *broken set.
int32_t KindWithRule(const HScriptWordList& w, bool* broken) {
    const HString& first = w.GetWord(0);
    bool ok = true;
    int32_t kind = -1;
    if (Is(first, "set")) {
        kind = kLineSet;
        // The source must be a variable or null: "set $a = $b" and "set $a = NULL" pass, while
        // "set $a = 5" breaks the rule. Words after the source are not checked here.
        ok = IsVariable(w.GetWord(1)) && Is(w.GetWord(2), "=") && IsVariableOrNull(w.GetWord(3));
    } else if (Is(first, "init")) {
        kind = kLineInit;
        ok = IsVariable(w.GetWord(1)) && Is(w.GetWord(2), "=") && !w.GetWord(3).IsEmpty();
    } else if (Is(first, "toggle")) {
        kind = kLineToggle;
        ok = IsVariable(w.GetWord(1)) && !w.GetWord(2).IsEmpty();
    } else if (Is(first, "inc")) {
        kind = kLineInc;
        ok = IsVariable(w.GetWord(1));
    } else if (Is(first, "options")) {
        kind = kLineOptions;
        ok = !w.GetWord(1).IsEmpty();
    } else if (Is(first, "view")) {
        kind = kLineView;
        ok = w.GetWord(1).IsEmpty() || IsVariable(w.GetWord(1));
    } else if (Is(first, "call")) {
        kind = kLineCall;
        ok = !w.GetWord(1).IsEmpty();
    } else if (Is(first, "var") && Is(w.GetWord(1), "set")) {
        // This branch has to stand before the plain "var" one. There "var set $v = $w" would fail,
        // because its second word "set" does not begin with "$".
        kind = kLineVarSet;
        ok = IsVariable(w.GetWord(2)) && Is(w.GetWord(3), "=") && IsVariableOrNull(w.GetWord(4));
    } else if (Is(first, "var")) {
        kind = kLineVar;
        ok = IsVariable(w.GetWord(1));
    }
    *broken = !ok;
    // A broken rule still returns its kind, so the caller has to look at broken as well as at a
    // negative result. An unknown word leaves ok true and is told by -1 alone.
    return kind;
}

}  // namespace

// Empty and "$" words are settled before any keyword is compared. Words after a plain keyword are
// ignored, so "exit now" is still kLineExit.
int32_t HScriptLine::Classify(const HScriptWordList& words) {
    const HString& first = words.GetWord(0);
    if (first.IsEmpty()) return kLineNothing;
    if (IsVariable(first)) return kLineAssign;
    for (const KeywordKind& k : kPlainKeywords) {
        if (Is(first, k.keyword)) return k.kind;
    }
    bool broken = false;
    const int32_t kind = KindWithRule(words, &broken);
    // Unknown words and broken rules raise the same error.
    if (kind < 0 || broken) HTHROW(HServerException, 301);
    return kind;
}
