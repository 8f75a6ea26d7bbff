#ifndef DB_HDBCONVERTER_H_
#define DB_HDBCONVERTER_H_

// HDBConverter: the abstract base of the version converters of the database
// application's stored data. Each concrete converter is one step of a chain
// built by single inheritance (HDBVersionConverters.h, HDBJuvet80ToTamvik90.h);
// the base owns the walk over every database, then every template, then the
// data root "DB", within a time budget, so that one request converts part of
// the data and a later one goes on where it stopped. On the way it repairs
// each database's and template's create-time index once.
//
// Stored flags written here: "RepairedCreateTimeIndex" (int) on the inner
// root of each database and template (0 while the repair runs, 1 after),
// and "RepairedAllCreateTimeIndex" (int) 1 on the data root after a walk
// that reached the end.
//
// Each converter class has one process-wide instance; none is ever copied.

#include <cstdint>
#include <functional>

#include "VESKTools/HValue.h"

class HObject;

class HDBConverter {
public:
    HDBConverter();
    virtual ~HDBConverter();
    HDBConverter(const HDBConverter&) = delete;
    HDBConverter& operator=(const HDBConverter&) = delete;

    // The walk: 0 when everything is converted, else the ID of the database
    // or template to resume at (nothing of it converted yet). startTime is a
    // value of the program clock (seconds), budget in seconds; the test is
    // "elapsed > budget" before each entry. Nothing is caught: an exception
    // of a step ends the walk with the entries before it committed.
    virtual uint32_t Convert(uint32_t resumeID, int32_t startTime, int32_t budget);
    // Brings a database's or template's inner root to the current format.
    virtual void ConvertDatabase(HObject* inner) = 0;
    // Called once before a fresh walk (resume ID 0); nothing in the base.
    virtual void Prepare(HObject* dbRoot);
    // ConvertEntry of the catalogue object, then ConvertDatabase of inner.
    virtual void ConvertOne(HObject* entry, HObject* inner);
    // Brings the data root "DB" to the current format.
    virtual void ConvertSystem(HObject* dbRoot) = 0;
    // Brings a catalogue object (a database entry or a template) along,
    // according to the data root's level.
    virtual void ConvertEntry(HObject* entry) = 0;

    // 9.0, parsed from "9.0".
    double GetTargetVersion() const { return m_targetVersion; }

protected:
    // The gate of every step: false when the "Version" of holder (read as a
    // real, empty 0) equals level; HQorinException 13766 when it is
    // greater; true when the step has work to do.
    static bool NeedsStep(HObject* holder, double level);
    // "Version" := "9.0" on holder.
    static void StampVersion(HObject* holder);

    // Scratch value the steps use while they rewrite properties.
    HValue m_work;

private:
    double m_targetVersion;
};

// The create-time index repair of database did: with once set and the inner
// root's "RepairedCreateTimeIndex" non-zero, nothing; else the flag 0, the
// index rebuilt from the records when the inner has one, the flag 1.
void RepairDBCreateTimeIndex(uint32_t did, bool once);
// The same for a template (stored class "DBTemplate" of the data root's
// "Templates"): its index is emptied, not refilled. A template whose inner
// root cannot be opened is left alone.
void RepairTemplateCreateTimeIndex(HObject* dbTemplate, bool once);

// The clock of the walk's budget test (tests set one; null restores the
// program's clock).
void SetDBConverterClock(std::function<int32_t()> clock);
// That clock's present time (seconds); the conversion driver's slices
// share it.
int32_t GetDBConverterTime();

#endif  // DB_HDBCONVERTER_H_
