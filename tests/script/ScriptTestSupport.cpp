/*
 * Turns a parsed template tree into indented text that a test can compare as one string. DumpFlow
 * walks a flow's children, then its cases, then its else branch, passing each child to DumpItem.
 * DumpItem picks the line's form by the item's dynamic type and goes back to DumpFlow for a nested
 * flow, so the two recurse together.
 */
#include "ScriptTestSupport.h"

#include <cstring>

#include "TestComponents.h"

// A null list gives an empty text. The bar is added only once there is text, so a and b give a|b,
// while an empty first word leaves no leading bar.
std::string DumpWords(const HScriptWordList* words) {
    std::string out;
    if (words == nullptr) return out;
    for (HPosition pos = words->GetHeadPosition(); pos != nullptr;) {
        if (!out.empty()) out += "|";
        out += words->GetNext(pos).GetText();
    }
    return out;
}

namespace {

std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

std::string DumpItem(HScriptItem* item, int depth) {
    if (auto* entry = dynamic_cast<HScriptSubEntry*>(item)) {
        return Indent(depth) + "S " + entry->GetSub()->GetWords()->GetWord(1).GetText() + "\n";
    }
    if (auto* include = dynamic_cast<HScriptInclude*>(item)) {
        return Indent(depth) + "I \"" + include->GetText().GetText() + "\"\n";
    }
    if (auto* flow = dynamic_cast<HScriptFlow*>(item)) return DumpFlow(*flow, depth);
    if (auto* line = dynamic_cast<HScriptLine*>(item)) {
        return Indent(depth) + "L" + std::to_string(line->GetKind()) + " " +
               DumpWords(line->GetWords()) + "\n";
    }
    if (dynamic_cast<HScriptEmbed*>(item) != nullptr) {
        return Indent(depth) + "E \"" + item->GetText().GetText() + "\"\n";
    }
    return Indent(depth) + "T \"" + item->GetText().GetText() + "\"\n";
}

}  // namespace

std::string DumpFlow(const HScriptFlow& flow, int depth) {
    std::string out;
    int childDepth = depth;
    // A flow without words at depth 0 gets no F line and its children stay at depth 0; otherwise
    // they move one level in.
    if (depth > 0 || flow.GetWords() != nullptr) {
        out += Indent(depth) + "F" + std::to_string(flow.GetKind()) + " " +
               DumpWords(flow.GetWords()) + "\n";
        childDepth = depth + 1;
    }
    for (HPosition pos = flow.GetChildren().GetHeadPosition(); pos != nullptr;) {
        out += DumpItem(static_cast<HScriptItem*>(flow.GetChildren().GetNext(pos)), childDepth);
    }
    for (HPosition pos = flow.GetCases().GetHeadPosition(); pos != nullptr;) {
        out += Indent(depth) + "case:\n";
        // Depth + 1 is above 0, so a case gets its F line even without words.
        out += DumpFlow(*static_cast<HScriptFlow*>(flow.GetCases().GetNext(pos)), depth + 1);
    }
    if (flow.GetElse() != nullptr) {
        out += Indent(depth) + "else:\n";
        out += DumpFlow(*flow.GetElse(), depth + 1);
    }
    return out;
}

bool HavePython() { return test_components::HavePython("struct"); }
