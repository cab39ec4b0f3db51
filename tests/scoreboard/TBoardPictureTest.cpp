#include "scoreboard/TBoardPicture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zz {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP file as an image editor writes it. `pixel(x, y)` gives the stored
// value (palette index, or 0xRRGGBB) of the pixel at (x, y), y from the top.
template <typename Pixel>
std::vector<uint8_t> bmp(int width, int height, int bits, Pixel pixel, bool topDown = false,
                         std::vector<uint32_t> palette = {}) {
  const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
  const size_t paletteBytes = palette.size() * 4;
  const size_t offset = 14 + 40 + paletteBytes;
  std::vector<uint8_t> b(offset + stride * size_t(height), 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, uint32_t(offset));
  put32(b, 14, 40);
  put32(b, 18, uint32_t(width));
  put32(b, 22, uint32_t(topDown ? -height : height));
  put16(b, 26, 1);
  put16(b, 28, uint32_t(bits));
  put32(b, 46, uint32_t(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) put32(b, 54 + i * 4, palette[i]);
  for (int y = 0; y < height; ++y) {
    const int stored = topDown ? y : height - 1 - y;
    uint8_t* row = b.data() + offset + stride * size_t(stored);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      switch (bits) {
        case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
        case 4: row[x / 2] |= uint8_t((v & 0xF) << (x % 2 == 0 ? 4 : 0)); break;
        case 8: row[x] = uint8_t(v); break;
        case 24: row[x * 3] = uint8_t(v); row[x * 3 + 1] = uint8_t(v >> 8); row[x * 3 + 2] = uint8_t(v >> 16); break;
        case 32: put32(b, size_t(row - b.data()) + size_t(x) * 4, v | 0xFF000000u); break;
      }
    }
  }
  return b;
}

// A test pattern: a diagonal and the left column are black.
bool pattern(int x, int y) { return x == y || x == 0; }

void expectPattern(const TBoardPicture& picture, int width, int height) {
  ASSERT_EQ(picture.width(), width);
  ASSERT_EQ(picture.height(), height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(picture.black(x, y), pattern(x, y)) << x << "," << y;
    }
  }
}

TEST(TBoardPictureTest, ReadsTheUsualDepthsBothWaysUp) {
  const auto colour = [](int x, int y) -> uint32_t { return pattern(x, y) ? 0x202020 : 0xE0E0E0; };
  TBoardPicture picture;
  ASSERT_EQ(picture.loadBmp(bmp(13, 9, 24, colour)), 0);
  expectPattern(picture, 13, 9);
  ASSERT_EQ(picture.loadBmp(bmp(13, 9, 32, colour, true)), 0);
  expectPattern(picture, 13, 9);

  // Palettes: index 1 is black in the first, index 0 in the second.
  const auto index = [](int x, int y) -> uint32_t { return pattern(x, y) ? 1 : 0; };
  ASSERT_EQ(picture.loadBmp(bmp(13, 9, 1, index, false, {0xFFFFFF, 0x000000})), 0);
  expectPattern(picture, 13, 9);
  const auto inverted = [](int x, int y) -> uint32_t { return pattern(x, y) ? 0 : 1; };
  ASSERT_EQ(picture.loadBmp(bmp(13, 9, 1, inverted, false, {0x000000, 0xFFFFFF})), 0);
  expectPattern(picture, 13, 9);
  ASSERT_EQ(picture.loadBmp(bmp(13, 9, 4, index, false, {0xFFFFFF, 0x101010})), 0);
  expectPattern(picture, 13, 9);
  ASSERT_EQ(picture.loadBmp(bmp(13, 9, 8, index, true, {0xFFFF00, 0x0000FF})), 0)
      << "yellow is light, blue is dark";
  expectPattern(picture, 13, 9);
}

TEST(TBoardPictureTest, HundredPixelsWidePacksInto13BytesAnnounced104) {
  TBoardPicture picture;
  std::vector<uint8_t> black(100 * 30, 0);
  for (int y = 0; y < 30; ++y) {
    black[size_t(y) * 100 + 0] = 1;   // first pixel of a row
    black[size_t(y) * 100 + 99] = 1;  // last pixel of a row
  }
  ASSERT_EQ(picture.setPixels(100, 30, black), 0);
  const TBoardPicture::Packed packed = picture.pack();
  EXPECT_EQ(packed.width, 104);
  EXPECT_EQ(packed.height, 32);
  ASSERT_EQ(packed.bytes.size(), 13u * 32u) << "rows below the picture are sent blank";
  for (int y = 0; y < 30; ++y) {
    EXPECT_EQ(packed.bytes[size_t(y) * 13], 0x80) << y;
    // Pixel 99 is bit 3 of byte 12; the row is completed with zero bits.
    EXPECT_EQ(packed.bytes[size_t(y) * 13 + 12], 0x10) << y;
    for (int x = 1; x < 12; ++x) EXPECT_EQ(packed.bytes[size_t(y) * 13 + size_t(x)], 0);
  }
  for (size_t i = 13u * 30u; i < packed.bytes.size(); ++i) EXPECT_EQ(packed.bytes[i], 0);
}

TEST(TBoardPictureTest, AHugePictureIsPackedOnlyAsFarAsOneMebibyteHoldsWholeRows) {
  TBoardPicture picture;
  // 4096 x 4000 pixels: 512 bytes a row, 2048 rows fit.
  ASSERT_EQ(picture.setPixels(4096, 4000, std::vector<uint8_t>(4096u * 4000u, 1)), 0);
  const TBoardPicture::Packed packed = picture.pack();
  EXPECT_EQ(packed.width, 4096);
  EXPECT_EQ(packed.height, 2048);
  EXPECT_EQ(packed.bytes.size(), TBoardPicture::kMaxPackedBytes);
}

TEST(TBoardPictureTest, BrokenOrForeignFilesAreRefusedWithoutHarm) {
  const auto colour = [](int, int) -> uint32_t { return 0; };
  const std::vector<uint8_t> good = bmp(16, 16, 24, colour);
  TBoardPicture picture;
  ASSERT_EQ(picture.loadBmp(good), 0);

  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({});
  bad.push_back({'B', 'M'});
  bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));  // cut short
  auto png = good;
  png[0] = 0x89;
  bad.push_back(png);
  auto rle = good;
  put32(rle, 30, 1);  // run-length compressed
  bad.push_back(rle);
  auto zeroWidth = good;
  put32(zeroWidth, 18, 0);
  bad.push_back(zeroWidth);
  auto huge = good;
  put32(huge, 18, 100000);
  put32(huge, 22, 100000);
  bad.push_back(huge);
  auto farData = good;
  put32(farData, 10, 0xFFFFFFF0u);
  bad.push_back(farData);
  auto oddDepth = good;
  put16(oddDepth, 28, 16);
  bad.push_back(oddDepth);
  auto bigHeader = good;
  put32(bigHeader, 14, 0x7FFFFFFF);
  bad.push_back(bigHeader);
  auto shortPalette = bmp(8, 8, 8, colour, false, {0xFFFFFF, 0});
  put32(shortPalette, 46, 200);  // claims 200 colours, holds 2
  bad.push_back(std::vector<uint8_t>(shortPalette.begin(), shortPalette.begin() + 70));
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(picture.loadBmp(bad[i]), -1) << "case " << i;
    EXPECT_TRUE(picture.empty()) << "case " << i;
    EXPECT_TRUE(picture.pack().bytes.empty());
  }
}

TEST(TBoardPictureTest, DamagedHeadersGiveAPictureOrAClearRefusal) {
  const auto index = [](int x, int y) -> uint32_t { return pattern(x, y) ? 1 : 0; };
  const std::vector<uint8_t> good = bmp(21, 11, 8, index, false, {0xFFFFFF, 0});
  uint32_t seed = 12345;
  // The high bits of a linear congruential generator; its low bits repeat.
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  TBoardPicture picture;
  ASSERT_EQ(picture.loadBmp(good), 0);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> file = good;
    for (int k = 0; k < 3; ++k) file[next() % 70] = static_cast<uint8_t>(next());
    if (next() % 4 == 0) file.resize(next() % file.size());
    if (picture.loadBmp(file) == 0) {
      ++loaded;
      ASSERT_GT(picture.width(), 0);
      ASSERT_GT(picture.height(), 0);
      const TBoardPicture::Packed packed = picture.pack();
      ASSERT_EQ(packed.bytes.size(), size_t(packed.width / 8) * size_t(packed.height));
    } else {
      ASSERT_TRUE(picture.empty());
    }
  }
  EXPECT_GT(loaded, 0) << "some damage (in unused fields) leaves the picture readable";
}

TEST(TBoardPictureTest, LoadsFromAFile) {
  test::TempDir dir;
  const auto colour = [](int x, int y) -> uint32_t { return pattern(x, y) ? 0 : 0xFFFFFF; };
  const std::vector<uint8_t> file = bmp(20, 10, 24, colour);
  std::ofstream(dir.file("logo.bmp"), std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  TBoardPicture picture;
  ASSERT_EQ(picture.loadBmpFile(dir.file("logo.bmp")), 0);
  expectPattern(picture, 20, 10);
  EXPECT_EQ(picture.loadBmpFile(dir.file("missing.bmp")), -1);
  EXPECT_TRUE(picture.empty());
}

}  // namespace
}  // namespace zz
