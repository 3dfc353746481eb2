#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Cover.h"

namespace sleevora::library {

// The text of "index.json": a compact JSON array with one object per cover, each with the keys
// "id", "key", "title", "artist", "album", "hash" (unsigned 64-bit, full decimal), "tint"
// (array of numbers) and "lastPlayed" (seconds since 2001-01-01 UTC). Pure; any thread.
//
// decode() takes the file as a whole or not at all: text that is not such an array, an object
// that lacks a key or holds a value of the wrong type, or an "id" that is not UUID text (ids
// name files the library deletes) gives none. Keys beyond the eight are ignored. Ids come out
// unique: an object whose id an earlier one already has is dropped, since two entries naming
// one file would let the library delete a picture the other still lists.
std::string encodeCoverIndex(const std::vector<Cover>& covers);
std::optional<std::vector<Cover>> decodeCoverIndex(std::string_view text);

}  // namespace sleevora::library
