/*
 * Walks a byte range held as three borrowed pointers: its start, the position and one past the
 * last byte. SetText sets all three or nulls all three, and every later move keeps the position
 * between start and end inclusive, so the end is a legal position that reads as 0.
 */
#include "VESKTools/HStringInputIterator.h"

#include <cstring>

HStringInputIterator::~HStringInputIterator() = default;

void HStringInputIterator::SetText(const char* text, int32_t length) {
    if (text == nullptr || length == 0 || length < -1) {
        m_current = m_begin = m_end = nullptr;
        return;
    }
    const size_t size = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
    if (size == 0) {
        m_current = m_begin = m_end = nullptr;
        return;
    }
    m_current = m_begin = text;
    m_end = text + size;
}

bool HStringInputIterator::IsValid() const {
    return m_current != nullptr && m_begin <= m_current && m_current < m_end;
}

// On an empty range all pointers are null, so this and AtEnd are both true.
bool HStringInputIterator::AtBegin() const { return m_current == m_begin; }

bool HStringInputIterator::AtEnd() const { return m_current == m_end; }

int32_t HStringInputIterator::GetPosition() const {
    return static_cast<int32_t>(m_current - m_begin);
}

int32_t HStringInputIterator::GetLength() const { return static_cast<int32_t>(m_end - m_begin); }

unsigned char HStringInputIterator::PeekPrev() const {
    if (m_current == nullptr || m_current <= m_begin) return 0;
    return static_cast<unsigned char>(m_current[-1]);
}

unsigned char HStringInputIterator::PeekNext() const {
    // On the last byte there is no next one: for a range of 2 bytes, position 1 gives 0.
    if (m_current == nullptr || m_current + 1 >= m_end) return 0;
    return static_cast<unsigned char>(m_current[1]);
}

HInputIterator& HStringInputIterator::Next() {
    if (m_current != nullptr && m_current < m_end) ++m_current;
    return *this;
}

HInputIterator& HStringInputIterator::Prev() {
    if (m_current != nullptr && m_current > m_begin) --m_current;
    return *this;
}

unsigned char HStringInputIterator::Get() const {
    return IsValid() ? static_cast<unsigned char>(*m_current) : 0;
}

void HStringInputIterator::SetCurrent(const char* position) {
    // The end itself is accepted; a position outside the range is ignored and the old one stays.
    if (m_begin != nullptr && position >= m_begin && position <= m_end) m_current = position;
}
