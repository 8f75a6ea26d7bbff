// Feeds arbitrary bytes to the CSV reader, forwards and backwards, from every kind of start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VESKTools/HCSVReader.h"
#include "FuzzSupport.h"

namespace {

// Presents the input buffer as a cursor whose position stays between -1, before the first byte,
// and the size, just past the last. The entry point runs the CSV reader over three such cursors on
// the same bytes, each with its own position, while one field list serves all the calls. The bytes
// are borrowed, so the buffer must outlive the cursors.
class BytesIterator : public HInputIterator {
public:
    BytesIterator(const uint8_t* data, int32_t size, int32_t pos) : m_data(data), m_size(size), m_pos(pos) {}
    bool IsValid() const override { return m_pos >= 0 && m_pos < m_size; }
    bool AtBegin() const override { return m_pos == 0; }
    bool AtEnd() const override { return m_pos == m_size; }
    int32_t GetPosition() const override { return m_pos; }
    int32_t GetLength() const override { return m_size; }
    unsigned char PeekPrev() const override { return m_pos > 0 && m_pos <= m_size ? m_data[m_pos - 1] : 0xFF; }
    unsigned char PeekNext() const override { return m_pos + 1 < m_size ? m_data[m_pos + 1] : 0xFF; }
    HInputIterator& Next() override {
        if (m_pos < m_size) ++m_pos;
        return *this;
    }
    HInputIterator& Prev() override {
        // Stepping back from 0 gives -1, where IsValid is false; further calls stay there.
        if (m_pos >= 0) --m_pos;
        return *this;
    }
    // 0xFF may also be a data byte, so only IsValid tells the two apart.
    unsigned char Get() const override { return IsValid() ? m_data[m_pos] : 0xFF; }

private:
    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_pos;
};

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("name,mail,memo\r\n\"Yamada, Taro\",taro@example.jp,\"says \"\"hi\"\"\"\r\n\x93\xfa,x,\r\n");
    seeds.emplace_back("a,b\n\"multi\nline\",c\n,,\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    int32_t n = static_cast<int32_t>(size);
    HStringList fields;
    BytesIterator forward(data, n, 0);
    // The count ends the loop even if the reader keeps returning true without advancing: 3 bytes
    // allow at most 5 calls.
    for (int i = 0; i <= n + 1 && HCSVReader::ReadRecord(forward, &fields); ++i) {
    }
    BytesIterator middle(data, n, n / 2);
    HCSVReader::ReadRecord(middle, &fields);
    BytesIterator backward(data, n, n);
    for (int i = 0; i <= n + 1 && HCSVReader::ReadPrevRecord(backward, &fields); ++i) {
    }
    return 0;
}
