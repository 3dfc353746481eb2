#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "players/ArtworkImage.h"

namespace sleevora::players {

class ScriptObject;
class ElementArray;

// Raw bytes handed back by a player (artwork data).
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

// A typed reply wrapper whose payload is bytes (an event descriptor).
struct Descriptor {
    std::vector<std::uint8_t> data;
};

// One value read from a player. Which alternative arrives is up to the player: readers check
// the type of every value and treat a wrong type as missing.
using ScriptValue = std::variant<std::monostate,                 // none
                                 std::uint32_t,                  // a number
                                 std::string,                    // a string
                                 std::shared_ptr<ScriptObject>,  // an object
                                 std::shared_ptr<ElementArray>,  // a list of elements
                                 RawBytes, ImageRef, Descriptor>;

// An object on the far side: a player, its current track, one artwork. Player queue only.
class ScriptObject {
public:
    virtual ~ScriptObject() = default;
    // Reads the property `name`; none when the object has no such property or the request
    // failed.
    virtual ScriptValue valueForKey(const std::string& name) = 0;
    // Evaluates this object reference to its value.
    virtual ScriptValue get() = 0;
};

// A list of objects on the far side. Player queue only.
class ElementArray {
public:
    virtual ~ElementArray() = default;
    virtual std::size_t count() = 0;
    virtual ScriptValue objectAtIndex(std::size_t index) = 0;
};

}  // namespace sleevora::players
