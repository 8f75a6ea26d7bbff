/*
 * Checks the default answers of HObject, a subclass that overrides some of them, and the reference
 * count. Answering handles its own names and hands the rest to the base class, so a test can tell
 * an override from a fall-through. Values come back by reference, either to HValue::Empty or to
 * the one SharedResult, which is why several checks compare addresses instead of contents.
 */
#include "VESKTools/HObject.h"

#include <gtest/gtest.h>

#include "VESKTools/HString.h"

namespace {

// A stored-object stand-in answering interface 1 and one value; everything
// else falls through to the defaults.
class Answering : public HObject {
public:
    void* QueryType(int32_t type) override {
        return type == HTYPE_PERSIST ? this : HObject::QueryType(type);
    }
    const HValue& GetValue(const char* name) override {
        if (HStrCmpNoCase(name, "Twice") == 0) {
            // The reference returned must outlive this call, so the result goes into the shared
            // value and not into a local one. With m_n at 21 it holds 42.
            SharedResult.SetInt(2 * m_n);
            return SharedResult;
        }
        return HObject::GetValue(name);
    }
    void SetInt(const char* name, int32_t value) override {
        if (HStrCmpNoCase(name, "N") == 0) m_n = value;
        // The base setter is called for every name, including the one handled here.
        HObject::SetInt(name, value);
    }

private:
    int32_t m_n = 0;
};

TEST(HObjectTest, DefaultsAreHarmless) {
    HObject o;
    EXPECT_EQ(o.QueryType(HTYPE_PERSIST), nullptr);
    EXPECT_EQ(o.GetOID(), 0u);
    EXPECT_EQ(&o.GetValue("Anything"), &HValue::Empty);
    EXPECT_EQ(&o.Invoke("Anything", nullptr), &HValue::Empty);
    EXPECT_EQ(o.GetObject("Anything"), nullptr);
    EXPECT_EQ(o.SetObject("Child", &o), 0);
    EXPECT_EQ(o.RemoveObject("Child"), 0);
    EXPECT_EQ(o.CopyValuesTo(&o), 0);
    o.SetValue("A", HValue(1));
    o.SetString("A", "x");
    o.SetStringValue("A", HString("x"));
    o.SetInt("A", 1);
    o.SetDWord("A", 1);
    o.SetReal("A", 1.0);
    o.SetTimeStamp("A", 1);
    o.SetDate("A", HDate(2024, 1, 1));
    o.SetTime("A", HTime(1, 2, 3, 4));
    o.SetDateTime("A", HDateTime());
    o.SetStringN("A", "xyz", 2);
    o.RemoveValue("A");
    o.RemoveAllValues();
    EXPECT_TRUE(o.GetValue("A").IsEmpty());
}

TEST(HObjectTest, OverridesAnswerTheirNamesAndPassTheRestOn) {
    Answering a;
    EXPECT_EQ(a.QueryType(HTYPE_PERSIST), &a);
    EXPECT_EQ(a.QueryType(HTYPE_MAP), nullptr);
    a.SetInt("n", 21);
    EXPECT_EQ(a.GetValue("TWICE").GetInt(), 42);
    EXPECT_EQ(&a.GetValue("Other"), &HValue::Empty);
}

TEST(HObjectTest, SharedResultKeepsOnlyTheLatest) {
    Answering a;
    a.SetInt("N", 1);
    // Reads 2 at this point. The second GetValue, with N at 5, writes 2 * 5 = 10 through the same
    // reference.
    const HValue& first = a.GetValue("Twice");
    a.SetInt("N", 5);
    a.GetValue("Twice");
    EXPECT_EQ(first.GetInt(), 10);  // the same shared value, overwritten
    EXPECT_EQ(&first, &HObject::SharedResult);
}

TEST(HObjectTest, ReleaseNeverDeletes) {
    HObject* o = new HObject;
    EXPECT_EQ(o->GetRefCount(), 0);
    EXPECT_EQ(o->AddRef(), o);
    EXPECT_EQ(o->AddRef(), o);
    EXPECT_EQ(o->GetRefCount(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_EQ(o->Release(), 0);
    EXPECT_EQ(o->Release(), -1);  // still alive (ASan would report a use after free)
    EXPECT_EQ(o->GetRefCount(), -1);
    HObject copy(*o);
    EXPECT_EQ(copy.GetRefCount(), 0);  // a copy is a new object
    // Release only counts down, here 2, 1, 0, -1, so the test has to delete the object itself.
    delete o;
}

}  // namespace
