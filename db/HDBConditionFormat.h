#ifndef DB_HDBCONDITIONFORMAT_H_
#define DB_HDBCONDITIONFORMAT_H_

// Conditional formats of a view column or form field: HDBConditionFormats
// ("DBConditionFormats"), the format object's list "Conditions", and
// HDBConditionFormat ("DBConditionFormat"), one rule: a test of "FID" (a
// field ID, or a record item name) with operator "Expr" against "Value"
// ("Login": the signed-in user's name instead; "DaySpanValue" /
// "DaySpanExpr" for a day-span test), and the style used when it holds:
// "BgColor", "Color", "Size", "Bold", "Italic", "Underline". The rule
// builds its search condition once, on first use, and keeps it while it is
// loaded.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDBSearchCondition;
class HDBField;
class HVector;

class HDBConditionFormat;

class HDBConditionFormats : public HContainerList {
public:
    explicit HDBConditionFormats(HDatabase* database) : HContainerList(database) {}
    ~HDBConditionFormats() override;
    const char* GetClassName() override;

    virtual HDBConditionFormat* FindFormat(uint32_t id);
    // HServerException 502 when the list refuses it.
    virtual HDBConditionFormat* NewFormat();
    // Empties target, then appends a copy of every rule in order.
    virtual void CopyTo(HDBConditionFormats* target);
};

class HDBConditionFormat : public HTarget {
public:
    explicit HDBConditionFormat(HDatabase* database) : HTarget(database) {}
    ~HDBConditionFormat() override;
    const char* GetClassName() override;

    virtual const char* GetName();
    virtual const HValue& GetFID();
    virtual const HValue& GetCompareValue();
    virtual bool UsesLogin();
    virtual int32_t GetOperator();
    virtual const char* GetBgColor();
    virtual const char* GetColor();
    // The rule's "Size" (GetSize is the stored object's byte size).
    virtual int32_t GetFontSize();
    virtual bool GetBold();
    virtual bool GetItalic();
    virtual bool GetUnderline();
    virtual int32_t GetDaySpanValue();
    virtual const char* GetDaySpanExpr();
    virtual void SetName(const char* name);
    virtual void SetFID(uint32_t fid);
    virtual void SetItem(const char* name);
    virtual void SetCompareValue(const HValue& value);
    virtual void SetLogin(bool on);
    virtual void SetExpr(const char* expr);
    // Colours: HServerException 101 for a text that is no colour.
    virtual void SetBgColor(const char* color);
    virtual void SetColor(const char* color);
    virtual void SetSize(int32_t size);
    virtual void SetBold(bool on);
    virtual void SetItalic(bool on);
    virtual void SetUnderline(bool on);
    virtual void SetDaySpanValue(int32_t value);
    virtual void SetDaySpanExpr(const char* expr);
    virtual void CopyTo(HDBConditionFormat* target);
    // The thirteen values in the order of the setters: Name, FID (integer:
    // field ID, text: item name), Value, Login, Expr, BgColor, Color, Size,
    // Bold, Italic, Underline, DaySpanValue, DaySpanExpr.
    virtual void SetFromSettings(HVector* settings);
    virtual bool Match(HObject* record);
    virtual void BuildCondition();
    virtual HDBSearchCondition* BuildItemCondition(int32_t code);
    virtual HDBSearchCondition* BuildFieldCondition(int32_t type, HDBField* field,
                                                    HDBField* valueField);

private:
    HDBSearchCondition* BuildFieldConditionAt(int32_t type, HDBField* field, HDBField* valueField,
                                              int32_t depth);
    HDBSearchCondition* m_condition = nullptr;
};

HObject* GetDBViewFieldConditions(uint32_t did, uint32_t vid, uint32_t fid);
HObject* GetDBViewItemConditions(uint32_t did, uint32_t vid, int32_t code);
HObject* GetOrCreateDBViewFieldConditions(uint32_t did, uint32_t vid, uint32_t fid);
HObject* GetOrCreateDBViewItemConditions(uint32_t did, uint32_t vid, int32_t code);
HObject* GetDBFormViewFieldConditions(uint32_t did, uint32_t fvid, uint32_t fid);
HObject* GetDBFormViewItemConditions(uint32_t did, uint32_t fvid, int32_t code);
HObject* GetOrCreateDBFormViewFieldConditions(uint32_t did, uint32_t fvid, uint32_t fid);
HObject* GetOrCreateDBFormViewItemConditions(uint32_t did, uint32_t fvid, int32_t code);

// Copies the "Conditions" of source format into target format (created
// when missing); nothing when source has none.
void CopyFormatConditions(HObject* target, HObject* source);

#endif  // DB_HDBCONDITIONFORMAT_H_
