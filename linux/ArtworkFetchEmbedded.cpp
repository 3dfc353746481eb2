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

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace sleevora::linux_qt::artwork {

namespace {

struct Candidate {
    TagLib::ByteVector data;
    bool front = false;
};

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

std::optional<Bytes> readEmbedded(const std::string& trackUrl) {
    auto path = localPath(trackUrl);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    TagLib::FileRef ref(path->c_str(), false);
    if (ref.isNull()) {
        return std::nullopt;
    }
    auto found = pictures(ref.file());
    std::stable_partition(found.begin(), found.end(), [](const Candidate& c) { return c.front; });
    for (const auto& c : found) {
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
