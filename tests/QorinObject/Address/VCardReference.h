// The vCard reader and writer as first written, for the tests that compare
// HVCard's reading and writing with them byte for byte.
#ifndef TESTS_QORINOBJECT_ADDRESS_VCARDREFERENCE_H_
#define TESTS_QORINOBJECT_ADDRESS_VCARDREFERENCE_H_

#include <vector>

#include "VESKTools/HString.h"

struct MimePart;

namespace vcard_reference {

// One line record: normalised name, decoded value, raw line.
struct ReferenceLine {
    HString name;
    HString value;
    HString raw;
};

// What HVCard::Read does with a source whose MIME part is `record` (null: no
// part), on a card whose eighteen values are `values`: true when a card was
// read, with its line records in `lines` and the values it sets replaced;
// false with `lines` empty. The part is changed as the read changes it.
bool ReferenceRead(MimePart* record, std::vector<ReferenceLine>& lines, HString* values);

// What HVCard::Write writes for the eighteen `values`.
void ReferenceWrite(const HString* values, HString& out);

}  // namespace vcard_reference

#endif  // TESTS_QORINOBJECT_ADDRESS_VCARDREFERENCE_H_
