#include "odb/HStoredRecord.h"

#include <cstring>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/internal/HRecordLayout.h"

namespace {

using odb_layout::GetI32;
using odb_layout::kRecordHeader;

thread_local HStoredRecordScope* t_scope = nullptr;

enum class Same { kNo, kYes, kUnknown };

// A member name as read (length bytes, null for none) against an ASCII
// name, as the member maps compare keys: equal lengths and equal bytes
// under ASCII folding. A byte of 0x80 or above in a name of the same length
// is left to that comparison.
Same SameName(const char* stored, int32_t length, const char* wanted) {
    if (wanted == nullptr || stored == nullptr) return Same::kNo;
    if (static_cast<size_t>(length) != std::strlen(wanted)) return Same::kNo;
    bool equal = true;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char a = static_cast<unsigned char>(stored[i]);
        if (a >= 0x80) return Same::kUnknown;
        const unsigned char b = static_cast<unsigned char>(wanted[i]);
        const unsigned char fa = a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a;
        const unsigned char fb = b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
        if (fa != fb) equal = false;
    }
    return equal ? Same::kYes : Same::kNo;
}

// Reads a stored string value as HValue::Read reads it, with its checks,
// leaving the text in place: *text receives its bytes (null for an empty
// text). False, with nothing read, when the value is no string.
bool ReadStringValue(HDatabaseBuffer& buffer, const uint8_t* data, const char** text,
                     int32_t* length) {
    if (buffer.GetRemaining() < 8 || GetI32(data + buffer.GetUsed()) != HValue::TYPE_STRING) {
        return false;
    }
    buffer.ReadI32();
    *text = buffer.ReadValueTextView(length);
    return true;
}

// Reads past a stored value as HValue::Read reads it. A string is passed
// over in place (the others hold no text and are read into scratch).
void SkipValue(HDatabaseBuffer& buffer, const uint8_t* data, HValue& scratch) {
    const char* text = nullptr;
    int32_t length = 0;
    if (!ReadStringValue(buffer, data, &text, &length)) scratch.Read(buffer);
}

}  // namespace

bool HStoredRecord::Split(uint32_t oid, const uint8_t* record, int32_t length) {
    m_className = nullptr;
    m_data = nullptr;
    const int32_t nameLength = odb_layout::ClassNameLength(oid, record, length);
    if (nameLength == 0) return false;
    const char* name = reinterpret_cast<const char*>(record + kRecordHeader);
    m_className = name;
    m_classLength = nameLength;
    m_data = record + kRecordHeader + nameLength;
    m_dataLength = length - kRecordHeader - nameLength;
    return true;
}

bool HStoredRecord::IsClass(const char* name) const {
    return m_className != nullptr && name != nullptr &&
           std::strlen(name) == static_cast<size_t>(m_classLength) &&
           std::memcmp(m_className, name, static_cast<size_t>(m_classLength)) == 0;
}

bool HStoredRecord::ReadFields(bool withItems, const char* property, const char* relation) {
    m_hasProperty = false;
    m_propertyIsString = false;
    m_propertyText = nullptr;
    m_propertyLength = 0;
    m_propertyMade = false;
    m_property.SetEmpty();
    m_hasRelation = false;
    m_relationOID = 0;
    if (m_className == nullptr) return false;
    HDatabaseBuffer buffer;
    buffer.Attach(m_data, m_dataLength);
    // The reads below are HTarget::Read's and HRecord::Read's, in order.
    try {
        int32_t count = buffer.ReadCount(odb_layout::kMinPropertyBytes);
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            const char* name = buffer.ReadStringView(&length);
            const Same same = SameName(name, length, property);
            if (same == Same::kUnknown) return false;
            if (same == Same::kYes) {
                m_property.SetEmpty();
                m_propertyMade = false;
                m_propertyIsString =
                    ReadStringValue(buffer, m_data, &m_propertyText, &m_propertyLength);
                if (!m_propertyIsString) m_property.Read(buffer);
                m_hasProperty = true;
            } else {
                SkipValue(buffer, m_data, m_skipped);
            }
        }
        count = buffer.ReadCount(odb_layout::kMinObjectBytes);
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            buffer.ReadStringView(&length);
            buffer.ReadU32();
        }
        count = buffer.ReadCount(odb_layout::kMinRelationBytes);
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            const char* name = buffer.ReadStringView(&length);
            const uint32_t oid = buffer.ReadU32();
            int32_t backLength = 0;
            buffer.ReadStringView(&backLength);
            const int32_t kind = buffer.ReadI32();
            if (kind < 0 || kind > odb_layout::kMaxRelationKind) return false;
            SkipValue(buffer, m_data, m_skipped);
            const Same same = SameName(name, length, relation);
            if (same == Same::kUnknown) return false;
            if (same == Same::kYes) {
                m_hasRelation = true;
                m_relationOID = oid;
            }
        }
        if (withItems) {
            count = buffer.ReadCount(odb_layout::kMinItemBytes);
            for (int32_t i = 0; i < count; ++i) {
                buffer.ReadU32();
                SkipValue(buffer, m_data, m_skipped);
            }
        }
    } catch (const HException&) {
        return false;
    }
    m_skipped.SetEmpty();
    return true;
}

const HValue& HStoredRecord::GetProperty() const {
    if (m_propertyIsString && !m_propertyMade) {
        m_property.SetChars(m_propertyText == nullptr ? "" : m_propertyText, m_propertyLength);
        m_propertyMade = true;
    }
    return m_property;
}

const char* HStoredRecord::GetPropertyText(int32_t* length) const {
    *length = 0;
    if (m_propertyIsString) {
        // The load's string ends at its first null byte for the search, and
        // is empty when that is its first byte.
        if (m_propertyText == nullptr) return nullptr;
        const auto n = static_cast<int32_t>(
            ::strnlen(m_propertyText, static_cast<size_t>(m_propertyLength)));
        if (n == 0) return nullptr;
        *length = n;
        return m_propertyText;
    }
    if (m_property.IsEmpty()) return nullptr;
    const char* text = m_property.GetText();
    *length = static_cast<int32_t>(std::strlen(text));
    return text;
}

HStoredRecordScope::HStoredRecordScope(PassOverFunction passOver, void* context)
    : m_passOver(passOver), m_context(context), m_previous(t_scope) {
    t_scope = this;
}

HStoredRecordScope::~HStoredRecordScope() { t_scope = m_previous; }

bool HStoredRecordScope::PassOver(uint32_t oid, const uint8_t* record, int32_t length) {
    HStoredRecordScope* scope = t_scope;
    return scope != nullptr && scope->m_passOver(scope->m_context, oid, record, length);
}
