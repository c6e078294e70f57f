/*
 * Pure text operations on '/'-separated UTF-8 paths: folder, file name and stem are cut at the
 * last '/' and the last '.', and NextCharacter decodes one code point while stepping past it, so a
 * caller can walk a text to its end even through broken bytes.
 */
#include "path_text.h"

#include <strings.h>

namespace brannock {

// '/' and '.' never occur inside a multibyte UTF-8 sequence, so plain byte searches are exact.

std::string GetFolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetFileNamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string GetFileStem(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A '.' inside a folder name, as in "/a.d/b", lies before the last '/' and gives no stem.
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) return {};
  return path.substr(slash + 1, dot - slash - 1);
}

void AddTrailingBackslash(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

bool HasExtension(const std::string& path, const std::string& extension) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Unlike GetFileStem, a bare name without '/' is still checked, so "x.PNG" matches "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return strcasecmp(path.c_str() + dot + 1, extension.c_str()) == 0;
}

int32_t NextCharacter(const std::string& text, size_t& position) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(position);
  // The lead byte's high bits give the length: 0xC3 is 110xxxxx, a two-byte start; a stray
  // continuation byte gives 0.
  const int length = lead < 0x80       ? 1
                     : lead >> 5 == 6  ? 2
                     : lead >> 4 == 14 ? 3
                     : lead >> 3 == 30 ? 4
                                       : 0;
  int32_t code = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
  bool valid = length > 0 && position + length <= text.size();
  for (int k = 1; valid && k < length; ++k) {
    valid = (byte(position + k) & 0xC0) == 0x80;
    code = code << 6 | (byte(position + k) & 0x3F);
  }
  // Indexed by length; C0 80 decodes to 0, below 0x80, so it is rejected as overlong.
  static constexpr int32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  valid = valid && code >= kSmallest[length] && code <= 0x10FFFF &&
          !(code >= 0xD800 && code <= 0xDFFF);
  // Stepping one byte on failure lets the next call try again at the following byte.
  position += valid ? length : 1;
  return valid ? code : -1;
}

}  // namespace brannock
