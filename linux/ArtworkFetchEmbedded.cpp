/*
 * Finds the picture embedded in a local track file without letting a large or slow file hold the
 * caller for long. readEmbedded opens the track as a BoundedStream, lets TagLib parse it through
 * that stream, and has pictures gather the candidates from whichever tag format the file turned
 * out to have. Front covers are then tried first, and the first candidate that fits the size cap
 * and looks like an image is returned.
 */
#include "linux/ArtworkFetchEmbedded.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <taglib/tiostream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace sleevora::linux_qt::artwork {

namespace {

// A regular file, read-only, that answers reads only within a budget of bytes and time: past
// either, every read comes back empty, as at the end of the file, so the tag parser gives up
// where it is. Seeks and the length stay the file's own, so tags at its end are still found.
class BoundedStream final : public TagLib::IOStream {
public:
    // The time budget starts here, before the open, so opening the file counts against it.
    BoundedStream(const std::string& path, std::size_t maxBytes, std::chrono::milliseconds budget)
        : path_(path),
          left_(maxBytes),
          deadline_(std::chrono::steady_clock::now() + budget) {
        // Without blocking: a named pipe put where the track was cannot hold the read.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat info {};
        // The check runs on the open descriptor rather than the path, so it describes the very
        // file that will be read, even if the path is replaced meanwhile.
        if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
        length_ = fd_ >= 0 ? static_cast<long>(info.st_size) : 0;
    }
    ~BoundedStream() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BoundedStream(const BoundedStream&) = delete;
    BoundedStream& operator=(const BoundedStream&) = delete;

    TagLib::FileName name() const override { return path_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        // Zeroing left_ makes the end permanent: once the deadline has passed, later reads stop at
        // the budget test.
        if (fd_ < 0 || left_ == 0 || std::chrono::steady_clock::now() > deadline_) {
            left_ = 0;
            return {};
        }
        // Capping the request also caps the buffer allocated below, whatever length a damaged tag
        // asks for.
        auto want = static_cast<std::size_t>(std::min<unsigned long>(length, left_));
        TagLib::ByteVector block(static_cast<unsigned int>(want), '\0');
        std::size_t got = 0;
        while (got < want) {
            // pread takes its offset from position_, so seek never has to touch the descriptor. A
            // short read goes round again; end of file or an error leaves the block shorter than
            // asked.
            ssize_t n = ::pread(fd_, block.data() + got, want - got, position_);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
            position_ += n;
        }
        left_ -= got;
        block.resize(static_cast<unsigned int>(got));
        return block;
    }
    // The stream interface demands the editing calls; they do nothing here, so parsing cannot
    // alter the track.
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p) override {
        // Offsets from the end are negative: with a length of 1000, seeking -128 from the end
        // lands on 872. A result below 0 becomes 0, while one past the end is kept and simply
        // reads nothing.
        long base = p == Beginning ? 0 : p == Current ? position_ : length_;
        position_ = std::max(0L, base + offset);
    }
    long tell() const override { return position_; }
    long length() override { return length_; }
    void truncate(long) override {}

private:
    // Kept as a member because name() hands out a pointer into it.
    std::string path_;
    std::size_t left_;
    std::chrono::steady_clock::time_point deadline_;
    int fd_ = -1;
    long length_ = 0;
    long position_ = 0;
};

struct Candidate {
    TagLib::ByteVector data;
    bool front = false;
};

// Appends the tag's attached pictures in frame order; a null tag adds nothing, and a frame of
// another class under the same id is skipped.
void addId3(TagLib::ID3v2::Tag* tag, std::vector<Candidate>& out) {
    if (!tag) {
        return;
    }
    for (auto* frame : tag->frameList("APIC")) {
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            out.push_back({picture->picture(),
                           picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover});
        }
    }
}

void addFlac(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<Candidate>& out) {
    for (auto* picture : pictures) {
        out.push_back({picture->data(), picture->type() == TagLib::FLAC::Picture::FrontCover});
    }
}

void addXiph(TagLib::Ogg::XiphComment* tag, std::vector<Candidate>& out) {
    if (tag) {
        addFlac(tag->pictureList(), out);
    }
}

// The concrete file class decides which tags are looked at; a format not handled here yields an
// empty list. A FLAC file may carry an ID3v2 tag as well, whose pictures come after its own
// blocks.
std::vector<Candidate> pictures(TagLib::File* file) {
    std::vector<Candidate> out;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        addId3(mpeg->ID3v2Tag(), out);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        addFlac(flac->pictureList(), out);
        addId3(flac->ID3v2Tag(), out);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        if (auto* tag = mp4->tag(); tag && tag->contains("covr")) {
            for (const auto& art : tag->item("covr").toCoverArtList()) {
                // These entries carry no picture type, so none is marked as front and they keep
                // their order in the file.
                out.push_back({art.data(), false});
            }
        }
    } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        addXiph(vorbis->tag(), out);
    } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
        addXiph(opus->tag(), out);
    }
    return out;
}

}  // namespace

std::optional<Bytes> readEmbedded(const std::string& trackUrl, std::size_t maxBytes,
                                  std::chrono::milliseconds budget) {
    auto path = localPath(trackUrl);
    if (!path) {
        return std::nullopt;
    }
    BoundedStream stream(*path, maxBytes, budget);
    if (!stream.isOpen()) {
        return std::nullopt;
    }
    // The false skips the audio properties, which would spend budget on data not needed here.
    // FileRef does not own the stream, so stream is declared first and outlives it.
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull()) {
        return std::nullopt;
    }
    auto found = pictures(ref.file());
    // Stable, so file order still decides within each group: back, front, artist becomes front,
    // back, artist.
    std::stable_partition(found.begin(), found.end(), [](const Candidate& c) { return c.front; });
    for (const auto& c : found) {
        // An empty or oversized candidate is passed over rather than ending the search, so a
        // smaller picture later in the list can still be used.
        if (c.data.isEmpty() || c.data.size() > kMaxArtworkBytes) {
            continue;
        }
        Bytes bytes(c.data.begin(), c.data.end());
        if (looksLikeImage(bytes)) {
            return bytes;
        }
    }
    return std::nullopt;
}

}  // namespace sleevora::linux_qt::artwork
