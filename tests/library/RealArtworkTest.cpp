// links: sleevora::library sleevora::linux sleevora::platform_testing Qt6::Gui
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <bit>
#include <cstring>
#include <vector>

#include "library/ArtworkPreparation.h"
#include "library/CoverImages.h"
#include "library/CoverLibrary.h"
#include "linux/QtImageCodec.h"
#include "tests/library/LibraryFixture.h"

namespace sleevora::library {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Artwork-like pictures: soft gradients and a few shapes.
QImage artworkPicture(int w, int h, int variant) {
    // QImage does not clear its pixels here, so the gradient has to cover the whole rectangle
    // before anything is drawn over it.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, variant == 0 ? QColor(240, 180, 60) : QColor(30, 60, 160));
    sky.setColorAt(1, variant == 0 ? QColor(120, 20, 80) : QColor(200, 230, 250));
    painter.fillRect(image.rect(), sky);
    // Positions and sizes are fractions of w and h, so a picture drawn at another size keeps its
    // layout. At w = 1000 the sun of variant 0 sits at x = 300, and that of the other at 700.
    QRadialGradient sun(w * (variant == 0 ? 0.3 : 0.7), h * 0.35, w * 0.2);
    sun.setColorAt(0, Qt::white);
    sun.setColorAt(1, Qt::transparent);
    painter.setBrush(sun);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(w * (variant == 0 ? 0.3 : 0.7), h * 0.35), w * 0.2, w * 0.2);
    painter.setBrush(variant == 0 ? QColor(20, 20, 30) : QColor(250, 120, 0));
    painter.drawRect(QRectF(w * 0.1, h * 0.7, w * 0.8, h * 0.12));
    painter.setPen(QPen(variant == 0 ? Qt::black : Qt::darkGreen, w / 60.0));
    for (int i = 0; i < 5; ++i) {
        painter.drawLine(QPointF(w * (0.1 + 0.18 * i), h * 0.9), QPointF(w * (0.2 + 0.15 * i), h * 0.6));
    }
    painter.end();
    return image;
}

// A quality of -1 leaves the choice to Qt's writer. A format Qt cannot write fails the test here,
// and the bytes returned may be empty.
Bytes encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return Bytes(data.begin(), data.end());
}

class RealArtwork : public testing::LibraryFixture {
protected:
    struct Print {
        std::uint64_t hash;
        std::vector<double> tint;
    };
    // Works on the full decode. A file that cannot be decoded fails the test and gives an empty
    // print instead of reading a missing image.
    Print print(const Bytes& bytes) {
        auto image = qt.decode(bytes);
        EXPECT_TRUE(image);
        if (!image) {
            return {0, {}};
        }
        return {differenceHash(*image), averageTint(*image)};
    }
    static bool same(const Print& a, const Print& b) {
        return sameArtwork(a.hash, a.tint, b.hash, b.tint);
    }

    // The real codec, beside the fixture's raw one: a library from open() would use the raw codec,
    // so tests here that need a library build it with a Qt codec of its own.
    linux_qt::QtImageCodec qt;
};

TEST_F(RealArtwork, DecodesPngExactlyAndJpegClosely) {
    QImage picture = artworkPicture(640, 480, 0);
    auto png = qt.decode(encoded(picture, "PNG"));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 640);
    ASSERT_EQ(png->height, 480);
    // PNG loses nothing, so the bytes can be compared directly. The picture is opaque, so
    // premultiplying changes no colour, and four bytes a pixel leave no padding at the end of a
    // row.
    QImage expected = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(std::memcmp(png->pixels.data(), expected.constBits(), png->pixels.size()), 0);

    auto jpeg = qt.decode(encoded(picture, "JPEG", 88));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 640);
    EXPECT_EQ(jpeg->pixels[3], 255);
}

// Three rising sizes show that the fraction really steers the writer, whose own scale runs from 0
// to 100. The byte comparison then fixes the house quality at 88: the QImage there borrows the
// decoded pixels, 600 x 4 = 2400 bytes a row, and ignores their alpha.
TEST_F(RealArtwork, JpegQualityRunsFromZeroToOne) {
    auto image = qt.decode(encoded(artworkPicture(600, 600, 0), "PNG"));
    ASSERT_TRUE(image);
    auto low = qt.encodeJpeg(*image, 0.1);
    auto house = encodeJpeg(qt, *image);
    auto best = qt.encodeJpeg(*image, 1.0);
    ASSERT_TRUE(low && house && best);
    EXPECT_LT(low->size(), house->size());
    EXPECT_LT(house->size(), best->size());
    // The house quality is the writer's 88.
    EXPECT_EQ(*house, encoded(QImage(image->pixels.data(), 600, 600, 2400,
                                     QImage::Format_RGBX8888),
                              "JPEG", 88));
    auto back = qt.decode(*house);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 600);
}

TEST_F(RealArtwork, RecompressedOrRescaledCopiesAreTheSameArtworkAndOthersAreNot) {
    QImage picture = artworkPicture(1000, 1000, 0);
    const Print original = print(encoded(picture, "PNG"));
    const Bytes jpeg = encoded(picture, "JPEG", 88);
    auto decoded = qt.decode(jpeg);
    ASSERT_TRUE(decoded);
    // A second loss on top of the first: this copy has been through JPEG twice, at 88 and then at
    // 0.6.
    auto reencoded = qt.encodeJpeg(*decoded, 0.6);
    ASSERT_TRUE(reencoded);

    const Print copies[] = {
        print(jpeg),
        print(*reencoded),
        print(encoded(picture.scaled(950, 950, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                      "JPEG", 88)),
        print(encoded(picture.scaled(640, 640, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                      "PNG")),
    };
    for (const Print& copy : copies) {
        EXPECT_TRUE(same(original, copy)) << std::popcount(original.hash ^ copy.hash);
    }

    // The mirror image has the same colours in other places, so its layout is what has to set it
    // apart.
    const Print others[] = {
        print(encoded(artworkPicture(1000, 1000, 1), "JPEG", 88)),
        print(encoded(picture.mirrored(true, false), "JPEG", 88)),
    };
    for (const Print& other : others) {
        EXPECT_FALSE(same(original, other));
    }
}

TEST_F(RealArtwork, LargeArtworkIsDecodedReducedToWhatIsStoredAndKeepsItsPrint) {
    struct Case {
        const char* format;
        int width, height;
        int reducedWidth, reducedHeight;
    };
    // The shorter side comes down to 600 and the longer one follows, rounded up: 1001 x 999 gives
    // 1001 * 600 / 999 = 601.2, so 602. Pictures whose shorter side is 600 or less keep their
    // size.
    const Case cases[] = {
        {"PNG", 2400, 1200, 1200, 600},  {"JPEG", 2400, 1200, 1200, 600},
        {"JPEG", 1000, 3000, 600, 1800}, {"PNG", 1001, 999, 602, 600},
        {"PNG", 500, 400, 500, 400},     {"JPEG", 600, 2000, 600, 2000},
    };
    for (const Case& c : cases) {
        const Bytes bytes = encoded(artworkPicture(c.width, c.height, 0), c.format, 95);
        auto reduced = qt.decodeReduced(bytes, kThumbnailSide);
        ASSERT_TRUE(reduced) << c.format << " " << c.width;
        EXPECT_EQ(reduced->width, c.reducedWidth) << c.format << " " << c.width;
        EXPECT_EQ(reduced->height, c.reducedHeight) << c.format << " " << c.width;
        EXPECT_TRUE(reduced->valid());
        // What the library keeps of it is what the full picture gives.
        auto prepared = prepareArtwork(qt, bytes);
        ASSERT_TRUE(prepared);
        const Print full = print(bytes);
        EXPECT_TRUE(sameArtwork(prepared->hash, prepared->tint, full.hash, full.tint))
            << c.format << " " << c.width << ": " << std::popcount(prepared->hash ^ full.hash);
    }
}

TEST_F(RealArtwork, BrokenOrOversizedFilesAreRefused) {
    const Bytes jpeg = encoded(artworkPicture(400, 300, 0), "JPEG", 88);
    const Bytes png = encoded(artworkPicture(400, 300, 0), "PNG");
    Bytes halfJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    Bytes halfPng(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes headerOnly(jpeg.begin(), jpeg.begin() + 200);
    Bytes tooManyBytes = jpeg;
    // One byte over the limit, behind a whole JPEG: nothing but the length gives a reason to
    // refuse it.
    tooManyBytes.resize(platform::ImageCodec::kMaxEncodedBytes + 1, 0);
    // The frame header claims 8000 x 8000 = 64 megapixels.
    Bytes tooManyPixels = jpeg;
    // Finds the baseline frame marker FF C0. After it come two length bytes and one precision
    // byte, then the height at i + 5 and the width at i + 7, high byte first: 0x1F40 is 8000. The
    // bound on i + 8 keeps the writes inside the file.
    for (std::size_t i = 0; i + 8 < tooManyPixels.size(); ++i) {
        if (tooManyPixels[i] == 0xFF && tooManyPixels[i + 1] == 0xC0) {
            tooManyPixels[i + 5] = 0x1F;
            tooManyPixels[i + 6] = 0x40;
            tooManyPixels[i + 7] = 0x1F;
            tooManyPixels[i + 8] = 0x40;
            break;
        }
    }
    const Bytes junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};

    // Holds references so that the 16 MiB buffer is not copied; the named vectors have to outlive
    // the table, and the empty temporary lives as long as the table does.
    struct Case {
        const char* what;
        const Bytes& bytes;
        bool headerReads;  // a PNG's end is known only to the decoder
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"truncated JPEG", halfJpeg, false},
        {"JPEG header only", headerOnly, false},
        {"truncated PNG", halfPng, true},
        {"over 16 MiB", tooManyBytes, false},
        {"over 40 megapixels", tooManyPixels, false},
        {"not an image", junk, false},
    };
    // Starts on an empty folder, so whatever is found in it after the loop was written for a
    // refused file.
    auto library = [this] {
        CoverLibrary::Options options;
        options.directory = folder;
        return CoverLibrary::make(t.context, std::make_shared<linux_qt::QtImageCodec>(),
                                  options);
    }();
    for (const Case& c : cases) {
        // The truncated PNG is the one case that passes the sniff and has to be stopped by the
        // decoder.
        EXPECT_EQ(qt.sniff(c.bytes).has_value(), c.headerReads) << c.what;
        EXPECT_FALSE(qt.decode(c.bytes)) << c.what;
        EXPECT_FALSE(prepareArtwork(qt, c.bytes)) << c.what;
        library->add(c.bytes, "bad|artwork", "t", "a", "b");
        t.settle();
    }
    EXPECT_TRUE(library->covers().empty());
    EXPECT_TRUE(jpegFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "index.json"));

    // The same file whole is fine.
    EXPECT_TRUE(qt.decode(jpeg));
    EXPECT_TRUE(qt.decode(png));
}

TEST_F(RealArtwork, TheHeaderAloneGivesTheSizeInEveryFormat) {
    // Unequal odd sides show up a swapped width and height, or a size rounded up to whole JPEG
    // blocks, where 37 would read as 40.
    const QImage picture = artworkPicture(37, 23, 0);
    QImage translucent = picture.convertToFormat(QImage::Format_ARGB32);
    // One translucent pixel is enough to make the writer keep an alpha channel.
    translucent.setPixelColor(0, 0, QColor(10, 20, 30, 100));
    Bytes progressive;
    {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        // QImage::save has no switch for progressive scans, so the writer is used directly.
        // Progressive files carry the size behind FF C2 instead of FF C0.
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        EXPECT_TRUE(writer.write(picture));
        progressive.assign(data.begin(), data.end());
    }
    // A one-pixel GIF, as written by hand; Qt writes none.
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF,
                    0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    struct Case {
        const char* what;
        Bytes bytes;
        platform::ImageHeader size;
        bool platformSniffs;  // else only the Qt reader knows the format
    };
    // The three WebP entries differ in layout: Qt writes lossless data at quality 100, and alpha
    // beside lossy data calls for the extended header, so the size is kept in a different place in
    // each.
    const Case cases[] = {
        {"baseline JPEG", encoded(picture, "JPEG", 88), {37, 23}, true},
        {"progressive JPEG", progressive, {37, 23}, true},
        {"PNG", encoded(picture, "PNG"), {37, 23}, true},
        {"BMP", encoded(picture, "BMP"), {37, 23}, true},
        {"lossy WebP", encoded(picture, "WEBP", 80), {37, 23}, true},
        {"lossless WebP", encoded(picture, "WEBP", 100), {37, 23}, true},
        {"WebP with alpha", encoded(translucent, "WEBP", 80), {37, 23}, true},
        {"GIF", gif, {1, 1}, true},
        {"TIFF", encoded(picture, "TIFF"), {37, 23}, false},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.what;
        auto sniffed = qt.sniff(c.bytes);
        ASSERT_TRUE(sniffed) << c.what;
        EXPECT_EQ(*sniffed, c.size) << c.what;
        EXPECT_EQ(platform::sniffImageHeader(c.bytes).has_value(), c.platformSniffs) << c.what;
        auto decoded = qt.decode(c.bytes);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->width, c.size.width) << c.what;
        EXPECT_EQ(decoded->height, c.size.height) << c.what;
        // Every cut-off header is read within its bytes (the sanitizer build checks).
        for (std::size_t n = 0; n < std::min<std::size_t>(c.bytes.size(), 64); ++n) {
            // A cut header may give no size or the right one, but not a wrong one. The 35-byte
            // GIF, for example, is tried at 0 to 34 bytes.
            auto cut = platform::sniffImageHeader(std::span(c.bytes.data(), n));
            EXPECT_TRUE(!cut || *cut == c.size) << c.what << " cut to " << n;
        }
    }

    // A PNG header claiming 100000 x 100000 pixels is refused before anything is decoded.
    Bytes huge = encoded(picture, "PNG");
    // Eight signature bytes, a four-byte length and the letters IHDR put the width at byte 16 and
    // the height at byte 20, high byte first; 0x000186A0 is 100000.
    for (std::size_t at : {16u, 20u}) {
        huge[at] = 0;
        huge[at + 1] = 0x01;
        huge[at + 2] = 0x86;
        huge[at + 3] = 0xA0;
    }
    EXPECT_FALSE(qt.sniff(huge));
    // Sides whose product overflows 64 bits (the sanitizer build checks the arithmetic).
    std::fill(huge.begin() + 16, huge.begin() + 24, 0xFF);
    // Both sides now read 4294967295, whose product of about 1.8e19 is beyond a signed 64-bit
    // number.
    EXPECT_FALSE(platform::sniffImageHeader(huge));
}

TEST_F(RealArtwork, TheLibraryStoresA600JpegAndKnowsARecompressedCopy) {
    CoverLibrary::Options options;
    options.directory = folder;
    auto library =
        CoverLibrary::make(t.context, std::make_shared<linux_qt::QtImageCodec>(), options);
    QImage picture = artworkPicture(1200, 900, 0);
    library->add(encoded(picture, "PNG"), "band|album", "t", "Band", "Album");
    t.settle();
    ASSERT_EQ(library->covers().size(), 1u);
    const std::string id = library->covers()[0].id;
    auto bytes = readFile(folder / (id + ".jpg"));
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    auto image = library->image(id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 600);
    EXPECT_EQ(image->height(), 600);

    // A new key with a recompressed picture: sameness goes by the artwork, so three additions make
    // two covers.
    library->add(encoded(picture, "JPEG", 70), "band|album (deluxe)", "t", "Band",
                 "Album (Deluxe)");
    library->add(encoded(artworkPicture(1200, 900, 1), "JPEG", 88), "other|album", "t", "O", "A");
    t.settle();
    ASSERT_EQ(library->covers().size(), 2u);
    // The newest cover comes first, and the older one keeps its id.
    EXPECT_EQ(library->covers()[0].key, "other|album");
    EXPECT_EQ(library->covers()[1].id, id);
    EXPECT_EQ(jpegFiles().size(), 2u);
}

}  // namespace
}  // namespace sleevora::library
