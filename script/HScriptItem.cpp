/*
 * Builds the leaves of a parsed template: text pieces that write themselves out, embedded names
 * and statement lines, with their memory taken from the block pool. A statement line settles its
 * kind while it is being built.
 */
#include "script/HScriptItem.h"

#include "VESKTools/HOutput.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "script/internal/NamePlan.h"

HScriptItem::HScriptItem(const char* text, int32_t length) { m_text.AssignChars(text, length); }

void* HScriptItem::operator new(size_t size) { return HPoolAlloc(size); }

void* HScriptItem::operator new(size_t size, const std::nothrow_t&) noexcept {
    return HPoolAllocNoThrow(size);
}

void HScriptItem::operator delete(void* p) { HPoolFree(p); }

void HScriptItem::operator delete(void* p, const std::nothrow_t&) noexcept { HPoolFree(p); }

HScriptItem::~HScriptItem() = default;

int32_t HScriptItem::Run() {
    WriteOutput(m_text.GetText());
    return 0;
}

bool HScriptItem::IsFlowKind(int32_t) { return false; }


HScriptEmbed::HScriptEmbed(const HString& name) { m_text = name; }




HScriptLine::HScriptLine(HScriptWordList* words) : m_words(words) {
    m_kind = words == nullptr ? kLineNothing : Classify(*words);
}

HScriptLine::HScriptLine(HScriptWordList* words, int32_t kind) : m_words(words), m_kind(kind) {
    // m_words is read here because words has already been handed over to it. When Classify raises,
    // that member frees the list, so the caller must not delete it again.
    if (kind < 0) m_kind = m_words ? Classify(*m_words) : kLineNothing;
}

HScriptLine::~HScriptLine() = default;



