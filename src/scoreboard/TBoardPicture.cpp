/*
 * Turns a BMP file or a given pixel array into a black-or-not mask of one byte per pixel, and
 * packs that mask into one bit per pixel for a board. loadBmpFile reads the file into memory under
 * a size cap and hands the bytes to loadBmp. loadBmp checks the headers, then sorts every pixel by
 * luminance, using a palette table or the colour channels, into black_ with rows top to bottom.
 * Each loader empties the picture first, so a refused input leaves it empty. pack() reads the
 * resulting width_, height_ and black_.
 */
#include "scoreboard/TBoardPicture.h"

#include <algorithm>
#include <bit>
#include <fstream>

namespace zz {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;  // BITMAPINFOHEADER; later versions are longer
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;
constexpr size_t kMaxFileBytes = 256 * 1024 * 1024;

// Little-endian reads; the caller must already know that at + 1 (or at + 3) lies inside the span.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool isBlack(int r, int g, int b) {
  // Integer weighted sum: pure red (255, 0, 0) gives 76 and counts as black, pure green gives 149
  // and does not, white gives 255.
  const int luminance = (299 * r + 587 * g + 114 * b) / 1000;
  return luminance < TBoardPicture::kBlackBelow;
}

// One colour channel taken out of a pixel by its mask, scaled to 0-255.
int channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  // A zero mask returns early, since countr_zero would give 32 and the shift would be undefined.
  const int shift = std::countr_zero(mask);
  const uint32_t maximum = mask >> shift;
  // Example: mask 0x0000F800 gives shift 11 and maximum 31, so a field of 31 becomes 255 and a
  // field of 16 becomes 131.
  return static_cast<int>((static_cast<uint64_t>((pixel & mask) >> shift) * 255) / maximum);
}

}  // namespace

int TBoardPicture::loadBmpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    clear();
    return -1;
  }
  std::vector<uint8_t> bytes;
  char chunk[65536];
  // The last partial chunk sets failbit but still has gcount() > 0, so it is appended; the next
  // read yields 0 bytes and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > kMaxFileBytes) {
      clear();
      return -1;
    }
  }
  return loadBmp(bytes);
}

int TBoardPicture::loadBmp(std::span<const uint8_t> file) {
  clear();
  // Both fixed headers must be present, so every fixed offset read below (up to byte 50) is inside
  // the file.
  if (file.size() < kFileHeaderBytes + kInfoHeaderBytes || file[0] != 'B' || file[1] != 'M') {
    return -1;
  }
  const uint32_t dataOffset = u32(file, 10);
  const uint32_t infoBytes = u32(file, 14);
  // Keeps the header inside the file, so paletteAt below never points past its end.
  if (infoBytes < kInfoHeaderBytes || infoBytes > file.size() - kFileHeaderBytes) return -1;
  const int32_t width = static_cast<int32_t>(u32(file, 18));
  const int32_t rawHeight = static_cast<int32_t>(u32(file, 22));
  const uint16_t bitsPerPixel = u16(file, 28);
  const uint32_t compression = u32(file, 30);
  const uint32_t coloursUsed = u32(file, 46);
  // INT32_MIN is refused because negating it would overflow.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return -1;
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
  if (static_cast<int64_t>(width) * height > kMaxPixels) return -1;

  uint32_t redMask = 0x00FF0000, greenMask = 0x0000FF00, blueMask = 0x000000FF;
  if (compression == kCompressionBitFields && bitsPerPixel == 32) {
    // The masks follow a plain info header, or sit inside a longer one.
    const size_t masksAt = kFileHeaderBytes + kInfoHeaderBytes;
    if (file.size() < masksAt + 12) return -1;
    redMask = u32(file, masksAt);
    greenMask = u32(file, masksAt + 4);
    blueMask = u32(file, masksAt + 8);
  } else if (compression != kCompressionNone) {
    return -1;
  }

  std::vector<bool> paletteBlack;
  if (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8) {
    const uint32_t most = 1u << bitsPerPixel;
    // coloursUsed 0 means a full palette; a larger count is capped, e.g. 300 with 8 bits gives
    // 256.
    const uint32_t entries = coloursUsed == 0 ? most : std::min(coloursUsed, most);
    const size_t paletteAt = kFileHeaderBytes + infoBytes;
    if (paletteAt + static_cast<size_t>(entries) * 4 > file.size()) return -1;
    paletteBlack.resize(most, true);  // an index past the palette reads as black
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t at = paletteAt + static_cast<size_t>(i) * 4;
      // Palette entries are stored blue, green, red, reserved.
      paletteBlack[i] = isBlack(file[at + 2], file[at + 1], file[at]);
    }
  } else if (bitsPerPixel != 24 && bitsPerPixel != 32) {
    return -1;
  }

  // Rows are padded to 4 bytes: width 10 at 24 bits is 240 bits, (240 + 31) / 32 * 4 = 32 bytes.
  const size_t stride = (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
  // dataOffset is checked first so the subtraction cannot wrap.
  if (dataOffset > file.size() || stride * static_cast<size_t>(height) > file.size() - dataOffset) {
    return -1;
  }

  std::vector<uint8_t> black(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    // Without a negative height the file stores the bottom row first.
    const int32_t stored = topDown ? y : height - 1 - y;
    const uint8_t* row = file.data() + dataOffset + stride * static_cast<size_t>(stored);
    uint8_t* out = black.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      bool isDark = false;
      switch (bitsPerPixel) {
        case 1:
          // The leftmost pixel is the high bit: x = 9 reads bit 6 of byte 1.
          isDark = paletteBlack[(row[x / 8] >> (7 - x % 8)) & 1];
          break;
        case 4:
          // Even x takes the high nibble.
          isDark = paletteBlack[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F];
          break;
        case 8:
          isDark = paletteBlack[row[x]];
          break;
        case 24: {
          const uint8_t* p = row + static_cast<size_t>(x) * 3;
          isDark = isBlack(p[2], p[1], p[0]);
          break;
        }
        default: {
          const uint8_t* p = row + static_cast<size_t>(x) * 4;
          const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                 (static_cast<uint32_t>(p[2]) << 16) |
                                 (static_cast<uint32_t>(p[3]) << 24);
          isDark = isBlack(channel(value, redMask), channel(value, greenMask),
                           channel(value, blueMask));
          break;
        }
      }
      out[x] = isDark ? 1 : 0;
    }
  }
  width_ = width;
  height_ = height;
  black_ = std::move(black);
  return 0;
}

int TBoardPicture::setPixels(int32_t width, int32_t height, const std::vector<uint8_t>& black) {
  clear();
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels ||
      black.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return -1;
  }
  width_ = width;
  height_ = height;
  black_.resize(black.size());
  // Any non-zero input byte becomes 1.
  std::transform(black.begin(), black.end(), black_.begin(),
                 [](uint8_t v) { return static_cast<uint8_t>(v != 0 ? 1 : 0); });
  return 0;
}

void TBoardPicture::clear() {
  width_ = 0;
  height_ = 0;
  black_.clear();
}

bool TBoardPicture::black(int32_t x, int32_t y) const {
  // Positions outside the picture read as not black.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return black_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] != 0;
}

TBoardPicture::Packed TBoardPicture::pack() const {
  Packed packed;
  if (empty()) return packed;
  // Example: width 10 gives 2 bytes a row and packed width 16; height 13 gives 16 rows. With 2048
  // bytes a row the cap leaves 1048576 / 2048 = 512 rows.
  const size_t rowBytes = (static_cast<size_t>(width_) + 7) / 8;
  size_t rows = (static_cast<size_t>(height_) + 7) / 8 * 8;
  // The receiver reads width / 8 x height bytes: the announced height never
  // promises more rows than were packed.
  if (rowBytes * rows > kMaxPackedBytes) rows = kMaxPackedBytes / rowBytes / 8 * 8;
  packed.width = static_cast<int32_t>(rowBytes * 8);
  packed.height = static_cast<int32_t>(rows);
  packed.bytes.assign(rowBytes * rows, 0);
  // Rows past the picture stay zero; when the cap cut rows, the picture's lower rows are dropped.
  const size_t pictureRows = std::min(rows, static_cast<size_t>(height_));
  for (size_t y = 0; y < pictureRows; ++y) {
    uint8_t* out = packed.bytes.data() + y * rowBytes;
    const uint8_t* in = black_.data() + y * static_cast<size_t>(width_);
    for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
      if (in[x] != 0) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return packed;
}

}  // namespace zz
