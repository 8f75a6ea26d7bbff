#ifndef ODB_HDATABASEEXCEPTION_H_
#define ODB_HDATABASEEXCEPTION_H_

// HDatabaseException: the object database's exception, and the error record
// that callers hand to HDatabase::Open, Create and Close. Its cause is a file
// error code: 12 lockViolation for a busy store, 13 diskFull, 6 invalidFile
// for a store or record that is not what it should be, 11 sharingViolation,
// 1 genericException for any other back-end failure. A failure found in a
// stored record carries that record's object ID (0 when none is known).

#include <cstdint>

#include "VESKTools/HException.h"

class HDatabaseException : public HFileException {
public:
    HDatabaseException() : HFileException(0) {}
    explicit HDatabaseException(int32_t cause) : HFileException(cause) {}
    HDatabaseException(const char* file, int32_t line, int32_t cause)
        : HFileException(file, line, cause) {}

    HDatabaseException(const char* file, int32_t line, int32_t cause, uint32_t oid)
        : HFileException(file, line, cause), m_oid(oid) {}

    const char* GetClassName() const override { return "HDatabaseException"; }

    // The stored object whose record is at fault; 0 when unknown.
    uint32_t GetOID() const { return m_oid; }
    void SetOID(uint32_t oid) { m_oid = oid; }

private:
    uint32_t m_oid = 0;
};

#endif  // ODB_HDATABASEEXCEPTION_H_
