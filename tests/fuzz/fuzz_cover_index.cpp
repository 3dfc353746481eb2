// sources: library/CoverIndex.cpp library/Uuid.cpp
// links: nlohmann_json::nlohmann_json
//
// The index loader on arbitrary bytes: it never crashes, accepts only UUID ids, each once, and
// what it accepts writes back to text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "library/CoverIndex.h"
#include "library/Uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sleevora::library;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto covers = decodeCoverIndex(text);
    if (!covers) {
        return 0;
    }
    std::set<std::string> ids;
    for (const Cover& cover : *covers) {
        if (!isUuid(cover.id) || !ids.insert(cover.id).second) {
            __builtin_trap();
        }
    }
    auto again = decodeCoverIndex(encodeCoverIndex(*covers));
    if (!again || *again != *covers) {
        __builtin_trap();
    }
    return 0;
}
