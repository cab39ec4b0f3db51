#include "print/TemplateCodec.h"

namespace zz {

std::string scrambleLine(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    const uint8_t b = static_cast<uint8_t>(c);
    c = static_cast<char>(static_cast<uint8_t>((b ^ kScrambleXor) + kScrambleAdd));
  }
  return out;
}

std::string unscrambleLine(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    const uint8_t b = static_cast<uint8_t>(c);
    c = static_cast<char>(static_cast<uint8_t>(b - kScrambleAdd) ^ kScrambleXor);
  }
  return out;
}

std::string hexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decodeHexText(std::string_view value) {
  if (value.substr(0, 2) != "0x") return std::string(value);
  const std::string_view digits = value.substr(2);
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexDigit(digits[i]);
    const int low = hexDigit(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

}  // namespace zz
