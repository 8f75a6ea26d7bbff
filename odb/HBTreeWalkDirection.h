#ifndef ODB_HBTREEWALKDIRECTION_H_
#define ODB_HBTREEWALKDIRECTION_H_

#include <cstdint>

#include "odb/HBTreeMap.h"

// Sets a B-tree map's walking direction (reverse 1: descending, 0: in key
// order) for one scope and puts it back, with the empty-key flag, on every
// way out. With edge, the empty key seeks the first entry of that direction.
template <class Item>
class HBTreeWalkDirection {
public:
    HBTreeWalkDirection(HBTreeMap<Item>* map, int32_t reverse, bool edge = false)
        : m_map(map), m_reverse(map->GetReverse()), m_edge(map->GetEmptyKeyFlag()) {
        map->SetReverse(reverse);
        if (edge) map->SetEmptyKeyFlag(1);
    }
    ~HBTreeWalkDirection() {
        m_map->SetReverse(m_reverse);
        m_map->SetEmptyKeyFlag(m_edge);
    }
    HBTreeWalkDirection(const HBTreeWalkDirection&) = delete;
    HBTreeWalkDirection& operator=(const HBTreeWalkDirection&) = delete;

private:
    HBTreeMap<Item>* m_map;
    int32_t m_reverse;
    int32_t m_edge;
};

#endif  // ODB_HBTREEWALKDIRECTION_H_
