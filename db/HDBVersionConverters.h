#ifndef DB_HDBVERSIONCONVERTERS_H_
#define DB_HDBVERSIONCONVERTERS_H_

// The steps of the conversion chain of the database application's stored
// data, from the oldest format (Grovlin, no "Version") through Juvet 3.0,
// 4.0, 5.0, 5.1, 6, 6.1, 7.0 and 8.0; the last step to 9.0 is
// HDBJuvet80ToTamvik90. Each step derives from the one before: each of its
// operations gates on the stored "Version" (equal to its level: nothing;
// greater: HQorinException 13766), lets the inherited operation bring the
// data to the previous level, applies its own changes and stamps "9.0".
// Calling the last step therefore converts data of any older level.
//
// The steps change stored objects by their stored names, and make new
// defaults, customisation and conditional formats through that code.

#include <cstdint>

#include "db/HDBConverter.h"

class HObject;

class HDBGrovlinToJuvet3 : public HDBConverter {
public:
    ~HDBGrovlinToJuvet3() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;

    // Maps the old access values of a valid list: 10 -> 1, 20 -> 3,
    // 30 -> 7, 100 -> defaultBits, others kept; the list is touched. A list
    // that gives nobody a right, or an object that is no list, is left.
    static void ConvertOldAccess(HObject* list, int32_t defaultBits);
};

class HDBJuvet3ToJuvet4 : public HDBGrovlinToJuvet3 {
public:
    ~HDBJuvet3ToJuvet4() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

class HDBJuvet4ToJuvet5 : public HDBJuvet3ToJuvet4 {
public:
    ~HDBJuvet4ToJuvet5() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

class HDBJuvet50ToJuvet51 : public HDBJuvet4ToJuvet5 {
public:
    ~HDBJuvet50ToJuvet51() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

class HDBJuvet51ToJuvet6 : public HDBJuvet50ToJuvet51 {
public:
    ~HDBJuvet51ToJuvet6() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

class HDBJuvet6ToJuvet61 : public HDBJuvet51ToJuvet6 {
public:
    ~HDBJuvet6ToJuvet61() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

class HDBJuvet61ToJuvet70 : public HDBJuvet6ToJuvet61 {
public:
    ~HDBJuvet61ToJuvet70() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

class HDBJuvet70ToJuvet80 : public HDBJuvet61ToJuvet70 {
public:
    ~HDBJuvet70ToJuvet80() override;
    void ConvertDatabase(HObject* inner) override;
    void ConvertSystem(HObject* dbRoot) override;
    void ConvertEntry(HObject* entry) override;
};

#endif  // DB_HDBVERSIONCONVERTERS_H_
