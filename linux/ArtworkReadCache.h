#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "linux/ArtworkFetchLocal.h"

namespace sleevora::linux_qt {

// The last artwork read from a local source and what the read gave, kept with the source's
// identity (artwork::sourceIdentity), so that a player handing the same picture over at every
// refresh costs one read: a file is read again only when its path, size or times change, a
// data: URI only when its text does. A source without an identity is read every time.
//
// One thread (the queue that reads); not shared.
//
//     ArtworkReadCache<std::optional<Bytes>> cache;
//     auto bytes = cache.get(url, [](const std::string& u) { return artwork::readLocal(u); });
template <class Value>
class ArtworkReadCache {
public:
    using Read = std::function<Value(const std::string& url)>;

    Value get(const std::string& url, const Read& read) {
        auto identity = artwork::sourceIdentity(url);
        if (!identity) {
            return read(url);
        }
        if (identity_ == identity) {
            return value_;
        }
        // The identity is taken before the read: a file that changes while it is read is
        // read again next time.
        value_ = read(url);
        identity_ = std::move(identity);
        return value_;
    }

private:
    std::optional<std::string> identity_;
    Value value_{};
};

}  // namespace sleevora::linux_qt
