#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zz {

// A black-and-white picture for a board, read from a BMP file, and its
// packed form (one bit per pixel) for the plug-in's showPicture.
class TBoardPicture {
 public:
  static constexpr size_t kMaxPackedBytes = 1024 * 1024;
  // Larger pictures are refused: no board is anywhere near this size.
  static constexpr int64_t kMaxPixels = 16 * 1024 * 1024;
  // A pixel darker than this (0-255 luminance) is black.
  static constexpr int kBlackBelow = 128;

  // The packed picture: rows top to bottom of width / 8 bytes, a black pixel
  // a set bit, the leftmost pixel of a byte in its most significant bit.
  // width and height are the picture's rounded up to multiples of 8; rows
  // below the picture are blank.
  struct Packed {
    std::vector<uint8_t> bytes;
    int32_t width = 0;
    int32_t height = 0;
  };

  // Reads an uncompressed BMP file with 1, 4, 8, 24 or 32 bits per pixel
  // (32-bit also with the usual bit-field masks). Returns 0, or -1 when the
  // file cannot be read, is no such BMP, is cut short or too large; the
  // picture is then empty.
  int loadBmpFile(const std::string& path);
  int loadBmp(std::span<const uint8_t> file);

  // Sets the picture from one byte per pixel (non-zero = black), rows top to
  // bottom. Returns -1 (and empties the picture) when the sizes disagree.
  int setPixels(int32_t width, int32_t height, const std::vector<uint8_t>& black);

  void clear();
  bool empty() const { return width_ == 0 || height_ == 0; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool black(int32_t x, int32_t y) const;

  // Packs the picture; at most kMaxPackedBytes, keeping whole groups of
  // eight rows when a huge picture does not fit.
  Packed pack() const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> black_;  // width_ x height_, rows top to bottom, 1 = black
};

}  // namespace zz
