#include "common/Cp1251.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zz {
namespace {

// One conversion descriptor per thread and direction: iconv_t keeps shift
// state, so it must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; an input sequence the target lacks (or a malformed one)
  // becomes one "?" and the conversion goes on after it.
  std::string convert(std::string_view in, bool fromUtf8) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      out.assign(in);
      return out;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 3 + 4);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
      const size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) break;  // cannot happen: 3 bytes out per byte in
      // EILSEQ or EINVAL: skip one character of the input.
      size_t skip = 1;
      if (fromUtf8) {
        const auto lead = static_cast<unsigned char>(*src);
        size_t length = 1;
        if ((lead & 0xE0) == 0xC0) length = 2;
        else if ((lead & 0xF0) == 0xE0) length = 3;
        else if ((lead & 0xF8) == 0xF0) length = 4;
        // Skip a whole well-formed character, only its lead byte otherwise.
        bool wellFormed = length <= srcLeft;
        for (size_t k = 1; wellFormed && k < length; ++k)
          wellFormed = (static_cast<unsigned char>(src[k]) & 0xC0) == 0x80;
        skip = wellFormed ? length : 1;
      }
      src += skip;
      srcLeft -= skip;
      if (dstLeft == 0) break;
      *dst++ = '?';
      --dstLeft;
    }
    out.resize(out.size() - dstLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string toCp1251(std::string_view utf8) {
  thread_local Converter converter("CP1251", "UTF-8");
  return converter.convert(utf8, true);
}

std::string fromCp1251(std::string_view cp1251) {
  thread_local Converter converter("UTF-8", "CP1251");
  return converter.convert(cp1251, false);
}

std::string charactersOutsideCp1251(std::string_view utf8) {
  std::string lacking;
  std::string seen;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 1;
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    length = std::min(length, utf8.size() - i);
    const std::string_view character = utf8.substr(i, length);
    i += length;
    if (lead < 0x80 || toCp1251(character) != "?") continue;
    const std::string marked = "\x1f" + std::string(character) + "\x1f";
    if (seen.find(marked) != std::string::npos) continue;
    seen += marked;
    if (!lacking.empty()) lacking += ", ";
    lacking += character;
  }
  return lacking;
}

}  // namespace zz
