#ifndef QORINOBJECT_ADDRESS_HVCARD_H_
#define QORINOBJECT_ADDRESS_HVCARD_H_

// HVCard: the address book's vCard 2.1 exchange object. It keeps eighteen
// Shift_JIS value texts under the names "VCardLastName" ... "VCardTitle",
// writes them as a vCard 2.1 text and reads the first vCard of a received
// mail part back into them. It is embedded in its owner (every mail part
// holds one); the source part is not owned. Mapping between address cards
// and these values is the caller's work.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"

class HMailCore;
struct MimeBuffer;

class HVCard : public HObject {
public:
    static constexpr int32_t kValueCount = 18;
    // The value names in slot order.
    static const char* const kValueNames[kValueCount];

    // An empty card without source.
    HVCard();
    // A card on a mail part, read at once (the result is not reported).
    explicit HVCard(HMailCore* source);
    ~HVCard() override;

    // One of the eighteen names (ASCII case ignored): its text in the
    // shared result value; any other name the empty value. Never reads.
    const HValue& GetValue(const char* name) override;
    // One of the eighteen names: the value's text replaces the value; other
    // names are ignored.
    void SetValue(const char* name, const HValue& value) override;

    // The mail part to read from (null: none); the card becomes unread.
    void SetSource(HMailCore* source);
    // Reads the first vCard of the source part's decoded body (transfer
    // encoding undone, no UTF-8 conversion of the body) once: 1 at once when
    // the card has been read before; 0 without a source, for an empty body
    // or a body without a card (the line list stays empty and a later call
    // tries again); 1 when read. Only the properties found replace values.
    int32_t Read();
    bool IsParsed() const { return m_parsed != 0; }
    // Replaces `out` with the vCard 2.1 text of the current values; 1.
    int32_t Write(HString& out);

    // Rewrites every CR LF pair of `text` as backslash and "n".
    static void EscapeLineBreaks(HString& text);

    // The value in slot `index` (0-17).
    const HString& GetText(int32_t index) const { return m_values[index]; }
    // The lines of the card read: normalised name, decoded value, raw line.
    int32_t GetLineCount() const { return static_cast<int32_t>(m_lines.size()); }
    const HString& GetLineName(int32_t index) const;
    const HString& GetLineValue(int32_t index) const;
    const HString& GetLineRaw(int32_t index) const;

private:
    // One line of the card read. Its texts are made when first asked for:
    // the values are read from a few of the lines, and the names and raw
    // lines of a read card are seldom looked at, so making all of them at
    // once would cost three allocations a line for little use.
    struct Line {
        // The text holds a card of up to 2 GiB and its names after it:
        // offsets into it may pass 2^31.
        size_t offset = 0;  // the raw line with its line end, in m_text
        int32_t length = 0;
        int32_t colon = -1;        // offset of its first colon, -1 for none
        size_t nameOffset = 0;     // the normalised name (up to and including
        int32_t nameLength = 0;    // the colon) in m_text; 0: empty
        int32_t encoding = 0;      // the line's own encoding, from its name
        int32_t property = 0;      // the property the name is of
        // The known line head the line begins with (its name, encoding and
        // property are then the head's), -1 for none.
        int8_t head = -1;
        mutable uint8_t made = 0;  // which of the line's texts are made
        mutable HString value;
    };

    void ClearLines();
    // Reads the source's card into the line records, decoding the body into
    // `body`; false when there is none.
    bool ReadSource(MimeBuffer& body);
    // Sets the values from the line records, decoding with `scratch`.
    void MapLines(MimeBuffer& scratch);
    std::string_view NameOf(const Line& line) const;
    // The decoded value of line `index`, made with `scratch` when first
    // asked for.
    const HString& LineValue(size_t index, MimeBuffer& scratch) const;

    HMailCore* m_source = nullptr;
    int32_t m_parsed = 0;
    bool m_utf8 = false;  // the part read was sent as UTF-8
    HString m_values[kValueCount];
    std::vector<Line> m_lines;
    // The names and raw lines asked for, two a line (name, raw), made for
    // all lines when the first is asked for.
    mutable std::vector<HString> m_lineTexts;
    // The lines of the card read, soft breaks joined, then their names.
    std::string m_text;
};

#endif  // QORINOBJECT_ADDRESS_HVCARD_H_
