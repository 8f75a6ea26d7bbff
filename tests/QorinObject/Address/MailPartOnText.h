#ifndef TESTS_QORINOBJECT_ADDRESS_MAILPARTONTEXT_H_
#define TESTS_QORINOBJECT_ADDRESS_MAILPARTONTEXT_H_

// A mail part on its own record, loaded from a raw text, for the card tests.

#include <memory>
#include <string>

#include "QorinObject/Mail/HMailParts.h"
#include "maillib/MimePart.h"

class PartOnText {
public:
    explicit PartOnText(const std::string& raw) {
        MimePartInit(&m_record);
        MimePartLoad(&m_record, raw.data(), static_cast<int32_t>(raw.size()), 3);
        m_part = std::make_unique<HMailPart>(&m_record, nullptr);
    }
    ~PartOnText() {
        m_part.reset();
        MimePartFree(&m_record);
    }
    PartOnText(const PartOnText&) = delete;
    PartOnText& operator=(const PartOnText&) = delete;
    HMailPart& Part() { return *m_part; }
    MimePart& Record() { return m_record; }

private:
    MimePart m_record;
    std::unique_ptr<HMailPart> m_part;
};

#endif  // TESTS_QORINOBJECT_ADDRESS_MAILPARTONTEXT_H_
