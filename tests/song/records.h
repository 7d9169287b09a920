#pragma once
// Walking a record's persisted fields with its FieldList, as readFields does:
// for comparing records field by field and filling them with test values.
#include <cstdint>
#include <cstring>
#include <functional>

#include "song/container.h"

namespace songtest {

// Calls fn(entry index, code, field address) for every FieldList entry that
// stores a field, in record order.
inline void forEachField(const FieldList& list, const void* record,
                         const std::function<void(uint32_t, uint8_t, const uint8_t*)>& fn) {
    const uint8_t* field = static_cast<const uint8_t*>(record);
    for (uint32_t i = 0; i < list.count; ++i) {
        const uint8_t code = list.types[i];
        fn(i, code, field);
        field += code == 13 || code == 30 ? sizeof(void*) : code == 32 ? sizeof(void*) + 4 : 4;
    }
}

inline uint32_t wordAt(const uint8_t* field) {
    uint32_t v;
    std::memcpy(&v, field, 4);
    return v;
}

inline const void* pointerAt(const uint8_t* field) {
    const void* p;
    std::memcpy(&p, field, sizeof p);
    return p;
}

}  // namespace songtest
