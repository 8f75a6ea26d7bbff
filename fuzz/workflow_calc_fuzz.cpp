// Feeds arbitrary calculation definitions and item values to the workflow's
// calculated items and number texts. The input is read as a list of
// 16-byte cells: each makes one form item and one request item (its kind,
// calculation type, operator, operands as references to other cells or
// constants, decimals, and in bytes 8-15 a value as integer, raw real or
// text). The
// calculation and the number texts of every value must never crash, never
// store a value of magnitude 1e15 or more, and never write a number's text
// with a NaN or an infinity.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/WorkFlow/HWorkFlowCalc.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr size_t kCell = 16;
constexpr size_t kMaxCells = 64;

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

double Real(const uint8_t* p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// A value from the 8 payload bytes of a cell, of the kind the tag picks.
HValue ValueOf(int tag, const uint8_t* p) {
    switch (tag & 3) {
        case 0:
            return HValue(static_cast<int32_t>(U32(p)));
        case 1:
            return HValue(Real(p));
        case 2: {
            std::string text(reinterpret_cast<const char*>(p), 8);
            text.resize(std::strlen(text.c_str()));
            return HValue(text.c_str());
        }
        default:
            return HValue();
    }
}

HObject* NewIn(HObject* list) {
    HObject* object = NewObjectOfClass("Object", list);
    static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(object);
    return object;
}

void CheckText(const HBaseString& text) {
    const char* t = text.GetText();
    fuzz::Check(std::strstr(t, "nan") == nullptr && std::strstr(t, "inf") == nullptr,
                "a number text holds nan or inf");
}

void CheckStored(const HValue& value) {
    if (value.GetType() == HValue::TYPE_REAL) {
        fuzz::Check(std::isfinite(value.GetReal()) && std::fabs(value.GetReal()) < 1e15,
                    "a computed value out of range");
    }
}

void Run(HTarget* root, const uint8_t* data, size_t size) {
    const size_t cells = std::min(size / kCell, kMaxCells);
    if (cells == 0) return;
    HObject* form = GetOrCreateChild(root, "Form", 0, "Object");
    HObject* formItems = GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
    HObject* work = GetOrCreateChild(root, "Work", 0, "Object");
    HObject* workItems = GetOrCreateChild(work, "Items", HTYPE_COLLECTION, "List");
    std::vector<HObject*> definitions;
    for (size_t i = 0; i < cells; ++i) definitions.push_back(NewIn(formItems));
    static const char* const kOperators[] = {"Plus", "Minus", "Multi", "Divide", "plus", ""};
    for (size_t i = 0; i < cells; ++i) {
        const uint8_t* c = data + i * kCell;
        HObject* definition = definitions[i];
        HObject* item = NewIn(workItems);
        const bool calculation = (c[0] & 1) != 0;
        definition->SetValue("Type", HValue(calculation ? "Calculation" : "Number"));
        item->SetValue("Type", HValue(calculation ? "Calculation" : "Number"));
        // The item may claim any form item, or a stray ID.
        const uint32_t claimed = (c[1] & 0x80) != 0 ? U32(c + 12)
                                                   : definitions[c[1] % cells]->GetOID();
        item->SetValue("IID", HValue(static_cast<int32_t>(claimed)));
        item->SetValue("Value", ValueOf(c[0] >> 3, c + 8));
        definition->SetValue("Decimal", HValue(static_cast<int32_t>(static_cast<int8_t>(c[2]))));
        definition->SetValue("CalcType", HValue((c[0] & 2) != 0 ? "Operation" : "Sum"));
        definition->SetValue("Operator", HValue(kOperators[c[3] % 6]));
        for (int k = 0; k < 2; ++k) {
            const uint8_t ref = c[4 + k];
            const char* operand = k == 0 ? "Operand1" : "Operand2";
            const char* number = k == 0 ? "Number1" : "Number2";
            if ((ref & 0x80) != 0) {
                definition->SetValue(number, ValueOf(c[6 + k], c + 8));
            } else {
                definition->SetValue(operand, HValue(static_cast<int32_t>(
                                                  definitions[ref % cells]->GetOID())));
            }
        }
        if ((c[0] & 4) != 0) {
            HObject* terms = GetOrCreateChild(definition, "SumTerms", HTYPE_VECTOR, "Items");
            HVector* vector = static_cast<HVector*>(terms->QueryType(HTYPE_VECTOR));
            for (int k = 0; k < (c[3] >> 4); ++k) {
                vector->Add(HValue(static_cast<int32_t>(definitions[(c[5] + k) % cells]->GetOID())));
            }
        }
    }
    bool updated = true;
    try {
        UpdateCalculatedItems(formItems, workItems);
    } catch (const HException&) {
        // A sum without terms: 501; the items after it keep their values.
        updated = false;
    }
    HCollection* items = static_cast<HCollection*>(workItems->QueryType(HTYPE_COLLECTION));
    HIterator* it = items->GetIterator();
    size_t n = 0;
    while (it->HasNext()) {
        HObject* item = it->GetNext();
        const HValue value(item->GetValue("Value"));
        const uint8_t* c = data + (n++ % cells) * kCell;
        // A calculation item made from one of the form's items was computed.
        if (updated && (c[0] & 1) != 0 && (c[1] & 0x80) == 0) CheckStored(value);
        HString text;
        FormatItemNumber(value, static_cast<int8_t>(c[14]), (c[15] & 1) != 0, text);
        // A text value passes through as it is (the input may set "nan");
        // only a number's text is written here.
        if (value.GetType() == HValue::TYPE_INT || value.GetType() == HValue::TYPE_REAL) {
            CheckText(text);
        }
        HValue rounded;
        SetRoundedNumber(rounded, Real(c + 8), static_cast<int8_t>(c[13]), (c[15] & 2) != 0);
        if (rounded.GetType() == HValue::TYPE_REAL) {
            fuzz::Check(std::isfinite(rounded.GetReal()), "a rounded value is not finite");
        }
        FormatNumberText(rounded, static_cast<int32_t>(U32(c + 12)) % 200 - 50, true, text);
        CheckText(text);
    }
}

}  // namespace

namespace fuzz {
void MakeSeeds(std::vector<std::string>& seeds) {
    // Two values and a sum and an operation over them.
    std::string cells(4 * kCell, '\0');
    auto cell = [&](size_t i) { return &cells[i * kCell]; };
    double a = 1.5, b = 2.25;
    cell(0)[0] = 1 << 3;  // a real value
    cell(0)[1] = 0;
    std::memcpy(cell(0) + 8, &a, sizeof a);
    cell(1)[0] = 1 << 3;
    cell(1)[1] = 1;
    std::memcpy(cell(1) + 8, &b, sizeof b);
    cell(2)[0] = 1 | 4;
    cell(2)[1] = 2;
    cell(2)[2] = 1;
    cell(2)[3] = 0x20;
    cell(2)[5] = 0;
    cell(3)[0] = 1 | 2;
    cell(3)[1] = 3;
    cell(3)[2] = 2;
    cell(3)[3] = 3;
    cell(3)[4] = 0;
    cell(3)[5] = 1;
    seeds.push_back(cells);
    cell(3)[5] = static_cast<char>(0x80);  // divide by a constant
    seeds.push_back(cells);
}
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kCell * kMaxCells) return 0;
    HMemoryDatabase::Stores().erase("fuzz-workflow-calc");
    HMemoryDatabase db;
    if (!db.Create("fuzz-workflow-calc", HDatabase::kReadWrite)) return 0;
    try {
        Run(db.GetRoot(), data, size);
    } catch (const HException&) {
    }
    db.Close(nullptr);
    HMemoryDatabase::Stores().erase("fuzz-workflow-calc");
    return 0;
}
