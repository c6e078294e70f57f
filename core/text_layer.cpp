/*
 * Builds an embedded composite PDF font from a TrueType file and writes recognised words as
 * invisible text over a page's picture. TrueTypeFont parses the font's tables and can rebuild a
 * font that keeps only chosen glyphs. TextLayerFont::Get creates the font's PDF objects once per
 * document. Each AddTextLayer call writes page text whose character codes are the characters'
 * Unicode values, and records those codes in Parts::used. When the composite font dictionary is
 * written, WriteParts uses the recorded codes to fill in the widths, the code-to-glyph map, the
 * glyph-presence bits, the map back to Unicode and the subset font, so every page's layer must be
 * added before the save.
 */
#include "text_layer.h"

#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "path_text.h"

namespace brannock {

namespace {

// Big-endian read that yields 0 for any position running past the end, so malformed offsets read
// as zeros instead of leaving the buffer.
uint16_t Read16(const std::string& bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                               static_cast<uint8_t>(bytes[at + 1]));
}

uint32_t Read32(const std::string& bytes, size_t at) {
  // If only the first half is in range, the low half reads as 0.
  return uint32_t{Read16(bytes, at)} << 16 | Read16(bytes, at + 2);
}

void Put16(std::string& bytes, uint32_t value) {
  bytes += static_cast<char>(value >> 8 & 0xFF);
  bytes += static_cast<char>(value & 0xFF);
}

void Put32(std::string& bytes, uint32_t value) {
  Put16(bytes, value >> 16);
  Put16(bytes, value & 0xFFFF);
}

// Overwrites two bytes in place, so `at + 1` must already lie inside `bytes`.
void Set16(std::string& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value >> 8 & 0xFF);
  bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// Sums big-endian 32-bit words modulo 2^32, padding a short tail with zeros: the bytes 01 02 03
// count as 0x01020300.
uint32_t CheckSum(const std::string& bytes) {
  uint32_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 4) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i)
      word = word << 8 | (at + i < bytes.size() ? static_cast<uint8_t>(bytes[at + i]) : 0);
    sum += word;
  }
  return sum;
}

// The parts of a TrueType font that a composite font of a few glyphs needs: the metrics,
// the Unicode cmap, and the glyphs with what the glyphs' instructions use.
class TrueTypeFont {
 public:
  bool Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Accepts one of the two sfnt version values; anything else, or a file too short for the
    // offset table, fails.
    if (bytes_.size() < 12 || (Read32(bytes_, 0) != 0x00010000 && Read32(bytes_, 0) != 0x74727565))
      return false;
    const uint16_t count = Read16(bytes_, 4);
    for (uint16_t i = 0; i < count; ++i) {
      // Directory entries are 16 bytes from offset 12: tag, checksum, offset, length; reads past
      // the end give zeros and the entry is then rejected.
      const size_t entry = 12 + size_t{16} * i;
      const uint32_t offset = Read32(bytes_, entry + 8), length = Read32(bytes_, entry + 12);
      // Written as `length > size - offset` so that `offset + length` cannot wrap.
      if (entry + 16 > bytes_.size() || offset > bytes_.size() || length > bytes_.size() - offset)
        return false;
      tables_[bytes_.substr(entry, 4)] = {offset, length};
    }
    for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"})
      if (!tables_.count(tag)) return false;
    const size_t head = tables_["head"].first, hhea = tables_["hhea"].first;
    unitsPerEm_ = Read16(bytes_, head + 18);
    longLoca_ = Read16(bytes_, head + 50) == 1;
    ascent_ = static_cast<int16_t>(Read16(bytes_, hhea + 4));
    descent_ = static_cast<int16_t>(Read16(bytes_, hhea + 6));
    metrics_ = Read16(bytes_, hhea + 34);
    glyphs_ = Read16(bytes_, tables_["maxp"].first + 4);
    // loca holds one entry more than there are glyphs; with 100 glyphs and short offsets that is
    // 202 bytes.
    const size_t locaBytes = (size_t{glyphs_} + 1) * (longLoca_ ? 4 : 2);
    // hmtx holds `metrics_` four-byte pairs, then two bytes for each further glyph: 50 pairs and
    // 100 glyphs need 200 + 100 = 300 bytes, equal to 50*2 + 100*2.
    if (unitsPerEm_ == 0 || metrics_ == 0 || metrics_ > glyphs_ ||
        tables_["loca"].second < locaBytes ||
        tables_["hmtx"].second < size_t{metrics_} * 2u + size_t{glyphs_} * 2u)
      return false;
    // The head bounding box: four signed values from byte 36, kept in font units until Box scales
    // them.
    for (int i = 0; i < 4; ++i) box_[i] = static_cast<int16_t>(Read16(bytes_, head + 36 + 2 * i));
    return ReadCmap();
  }

  // glyphOf_ has 65536 entries after ReadCmap, so every code is a valid index; unmapped codes give
  // glyph 0.
  uint16_t Glyph(uint16_t code) const { return glyphOf_[code]; }
  // In thousandths of the font size, as a PDF measures glyphs.
  int Advance(uint16_t glyph) const {
    // Glyphs past the last long metric reuse its advance: with 50 metrics, glyph 70 reads entry
    // 49. Load guarantees `metrics_` is at least 1.
    const uint16_t entry = std::min<uint16_t>(glyph, metrics_ - 1);
    return Scaled(Read16(bytes_, tables_.at("hmtx").first + size_t{entry} * 4));
  }
  int Scaled(int units) const {
    // With 2048 units per em, an advance of 1233 units gives lround(602.05) = 602.
    return static_cast<int>(std::lround(units * 1000.0 / unitsPerEm_));
  }
  int Ascent() const { return Scaled(ascent_); }
  int Descent() const { return Scaled(descent_); }
  int Box(int i) const { return Scaled(box_[i]); }

  // A font with the glyphs `used` (and glyph 0, and the parts of composite glyphs) under
  // their own numbers; every other glyph is empty and without width.
  std::string Subset(std::set<uint16_t> used) const {
    // Glyph 0 is always kept. `used` is a copy, so the caller's set is unchanged.
    used.insert(0);
    // Worklist closure: each newly added component is queued too, so components of components are
    // kept; indices outside the font are ignored.
    for (std::vector<uint16_t> pending(used.begin(), used.end()); !pending.empty();) {
      const uint16_t glyph = pending.back();
      pending.pop_back();
      for (uint16_t part : Components(glyph))
        if (part < glyphs_ && used.insert(part).second) pending.push_back(part);
    }
    std::string glyf, loca, hmtx;
    // Runs to glyphs_ inclusive so loca gets its closing entry, the total glyf length. Every entry
    // is 4 bytes, matching the long format set in head below. A dropped glyph gets equal start and
    // end offsets, which makes it empty.
    for (uint32_t glyph = 0; glyph <= glyphs_; ++glyph) {
      Put32(loca, static_cast<uint32_t>(glyf.size()));
      if (glyph == glyphs_) break;
      if (used.count(static_cast<uint16_t>(glyph))) {
        const auto [start, end] = GlyphRange(static_cast<uint16_t>(glyph));
        glyf += bytes_.substr(start, end - start);
        // Each glyph's data is padded to a multiple of 4 bytes so that every following offset
        // stays aligned.
        glyf.resize((glyf.size() + 3) & ~size_t{3}, '\0');
      }
      // Long metrics first, then the short entries: with 50 metrics, glyph 70 is at 200 + 40 and
      // takes 2 bytes. Dropped glyphs get zeros, so their advance is 0. hhea is copied unchanged,
      // and the layout it describes stays valid.
      const size_t metric =
          tables_.at("hmtx").first +
          (glyph < metrics_ ? glyph * 4u : metrics_ * 4u + (glyph - metrics_) * 2u);
      const size_t metricBytes = glyph < metrics_ ? 4 : 2;
      hmtx += used.count(static_cast<uint16_t>(glyph)) ? bytes_.substr(metric, metricBytes)
                                                       : std::string(metricBytes, '\0');
    }
    std::string head = Table("head");
    // head needs at least 54 bytes for the fields patched here; an empty result is how Subset
    // reports failure.
    if (head.size() < 54) return {};
    // checkSumAdjustment (bytes 8 to 11) must be zero while the table and whole-font checksums are
    // computed; it is filled in at the end.
    Set16(head, 8, 0);
    Set16(head, 10, 0);
    Set16(head, 50, 1);
    // Sorted by tag, as the table directory must be; the hinting tables stay because the
    // glyphs' instructions call into them.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"cvt ", Table("cvt ")}, {"fpgm", Table("fpgm")}, {"glyf", glyf},
        {"head", head},          {"hhea", Table("hhea")}, {"hmtx", hmtx},
        {"loca", loca},          {"maxp", Table("maxp")}, {"prep", Table("prep")},
    };
    // Tables the font lacks come back empty from Table and are left out of both the count and the
    // directory.
    uint16_t count = 0;
    for (const auto& table : tables) count += !table.second.empty();
    // power becomes the largest power of two not above count: for 9 tables that is 8 and log 3, so
    // searchRange is 128 and rangeShift is 144 - 128 = 16.
    uint16_t power = 1, log = 0;
    while (power * 2 <= count) power *= 2, ++log;
    std::string font;
    Put32(font, 0x00010000);
    Put16(font, count);
    Put16(font, power * 16u);
    Put16(font, log);
    Put16(font, count * 16u - power * 16u);
    // The first table starts just after the 12-byte header and 16 bytes per directory entry.
    size_t offset = font.size() + size_t{16} * count, headOffset = 0;
    std::string body;
    for (const auto& [tag, data] : tables) {
      if (data.empty()) continue;
      if (tag == "head") headOffset = offset;
      font += tag;
      Put32(font, CheckSum(data));
      Put32(font, static_cast<uint32_t>(offset));
      Put32(font, static_cast<uint32_t>(data.size()));
      body += data;
      body.resize((body.size() + 3) & ~size_t{3}, '\0');
      // The next offset follows the padded body written so far, so each table starts 4-byte
      // aligned.
      offset = 12 + size_t{16} * count + body.size();
    }
    font += body;
    // The whole font, with a zero adjustment in head, must sum to 0xB1B0AFBA; the difference is
    // stored in head's adjustment field.
    const uint32_t adjustment = 0xB1B0AFBA - CheckSum(font);
    Set16(font, headOffset + 8, adjustment >> 16);
    Set16(font, headOffset + 10, adjustment & 0xFFFF);
    return font;
  }

 private:
  // A missing tag gives an empty string, which Subset treats as an absent table.
  std::string Table(const char* tag) const {
    const auto found = tables_.find(tag);
    return found == tables_.end() ? std::string()
                                  : bytes_.substr(found->second.first, found->second.second);
  }

  // Returns absolute positions in bytes_. Short loca entries store half the offset, hence the
  // doubling.
  std::pair<size_t, size_t> GlyphRange(uint16_t glyph) const {
    const size_t loca = tables_.at("loca").first;
    const auto [glyf, length] = tables_.at("glyf");
    size_t start, end;
    if (longLoca_) {
      start = Read32(bytes_, loca + size_t{glyph} * 4);
      end = Read32(bytes_, loca + size_t{glyph} * 4 + 4);
    } else {
      start = size_t{Read16(bytes_, loca + size_t{glyph} * 2)} * 2;
      end = size_t{Read16(bytes_, loca + size_t{glyph} * 2 + 2)} * 2;
    }
    // An inverted or oversized entry becomes an empty range at the start of glyf, so that glyph is
    // treated as having no outline.
    if (start > end || end > length) return {glyf, glyf};
    return {glyf + start, glyf + end};
  }

  std::vector<uint16_t> Components(uint16_t glyph) const {
    std::vector<uint16_t> parts;
    const auto [start, end] = GlyphRange(glyph);
    // A composite glyph has a negative contour count in its 10-byte header; simple and empty
    // glyphs have no components.
    if (end - start < 10 || static_cast<int16_t>(Read16(bytes_, start)) >= 0) return parts;
    constexpr uint16_t kWords = 0x1, kScale = 0x8, kMore = 0x20, kXyScale = 0x40, kTwoByTwo = 0x80;
    for (size_t at = start + 10; at + 4 <= end;) {
      const uint16_t flags = Read16(bytes_, at);
      parts.push_back(Read16(bytes_, at + 2));
      // Skips flags and index (4 bytes), then arguments of 4 or 2 bytes, then a transform of 2, 4
      // or 8 bytes: flags 0x0021 advance by 4 + 4 = 8 and continue.
      at += 4 + ((flags & kWords) ? 4 : 2) +
            ((flags & kScale)      ? 2
             : (flags & kXyScale)  ? 4
             : (flags & kTwoByTwo) ? 8
                                   : 0);
      // The loop stops at the component without the more-components flag, so instructions after it
      // are never read as components.
      if (!(flags & kMore)) break;
    }
    return parts;
  }

  // The format 4 subtable of the Windows Unicode cmap: the Basic Multilingual Plane.
  bool ReadCmap() {
    // Each code starts unmapped, so a code outside every segment gives glyph 0.
    glyphOf_.assign(0x10000, 0);
    const auto [cmap, length] = tables_["cmap"];
    // Encoding records are 8 bytes from offset 4: platform, encoding, and the subtable offset
    // relative to cmap.
    const uint16_t count = Read16(bytes_, cmap + 2);
    for (uint16_t i = 0; i < count; ++i) {
      const size_t record = cmap + 4 + size_t{8} * i;
      const uint16_t platform = Read16(bytes_, record), encoding = Read16(bytes_, record + 2);
      const size_t table = cmap + Read32(bytes_, record + 4);
      // Takes a format 4 subtable of Windows Unicode BMP or of any Unicode-platform record; the
      // first one that qualifies is the only one read.
      if (!((platform == 3 && encoding == 1) || platform == 0) || table + 14 > cmap + length ||
          Read16(bytes_, table) != 4)
        continue;
      const size_t segments = Read16(bytes_, table + 6) / 2;
      // endCode starts at byte 14; a 2-byte pad follows it before startCode, then idDelta, then
      // idRangeOffset.
      const size_t ends = table + 14, starts = ends + segments * 2 + 2;
      const size_t deltas = starts + segments * 2, ranges = deltas + segments * 2;
      if (ranges + segments * 2 > bytes_.size()) continue;
      for (size_t s = 0; s < segments; ++s) {
        const uint32_t first = Read16(bytes_, starts + s * 2), last = Read16(bytes_, ends + s * 2);
        const uint16_t delta = Read16(bytes_, deltas + s * 2);
        const uint16_t range = Read16(bytes_, ranges + s * 2);
        // Stopping below 0xFFFF skips the closing segment and ends the loop even when `last` is
        // 0xFFFF.
        for (uint32_t code = first; code <= last && code < 0xFFFF; ++code) {
          uint16_t glyph = 0;
          if (range == 0) {
            // Addition wraps at 65536: code 0x41 with delta 0xFFE3 gives glyph 0x24.
            glyph = static_cast<uint16_t>(code + delta);
          } else {
            // idRangeOffset counts bytes from its own slot, so the glyph index lies `range` bytes
            // past that slot plus two bytes per code into the segment. The delta applies only to a
            // nonzero result.
            glyph = Read16(bytes_, ranges + s * 2 + range + (code - first) * 2);
            if (glyph) glyph = static_cast<uint16_t>(glyph + delta);
          }
          // Ids beyond the font become 0, so later lookups never index past loca or hmtx.
          glyphOf_[code] = glyph < glyphs_ ? glyph : 0;
        }
      }
      return true;
    }
    return false;
  }

  std::string bytes_;
  // Tag mapped to the table's absolute offset and length in bytes_.
  std::map<std::string, std::pair<size_t, size_t>> tables_;
  std::vector<uint16_t> glyphOf_;
  uint16_t unitsPerEm_ = 0, metrics_ = 0, glyphs_ = 0;
  int16_t ascent_ = 0, descent_ = 0, box_[4] = {};
  bool longLoca_ = false;
};

// The characters of UTF-8 text as character codes of the text layer's font: Basic
// Multilingual Plane values, U+FFFD for anything else and for broken sequences, control
// characters left out.
std::vector<uint16_t> FontCodes(const std::string& text) {
  std::vector<uint16_t> codes;
  for (size_t i = 0; i < text.size();) {
    int32_t code = NextCharacter(text, i);
    if (code < 0 || code > 0xFFFF) code = 0xFFFD;
    // Drops C0 controls, DEL and C1 controls. U+FFFD passes, so a broken sequence still occupies a
    // glyph. The loop relies on NextCharacter moving `i` forward.
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) continue;
    codes.push_back(static_cast<uint16_t>(code));
  }
  return codes;
}

// Numbers in content streams: up to three decimals, no trailing zeros, never "-0".
std::string Number(double value) {
  // -0.0004 prints as "-0.000" and ends as "0", 12.500 gives "12.5", and 100.000 gives "100",
  // because the dot halts the zero stripping.
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string number = text;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number == "-0" ? "0" : number;
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  // Uppercase and zero-padded to `digits`: Hex(0x41, 4) is "0041".
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

// The font's objects; the ones whose content depends on the glyphs used are filled when the
// first of them, the composite font, is written.
struct TextLayerFont::Parts {
  std::string path;
  TrueTypeFont program;
  // The file is read at most once; `unusable` then makes every later Get return null at once.
  bool loaded = false;
  bool unusable = false;
  HPDF_Dict type0 = nullptr;
  HPDF_Dict cidFont = nullptr;
  HPDF_Dict descriptor = nullptr;
  HPDF_Dict fontFile = nullptr;
  HPDF_Dict toUnicode = nullptr;
  HPDF_Dict cidToGid = nullptr;
  HPDF_Dict cidSet = nullptr;
  HPDF_Array widths = nullptr;
  // Ordered, so WriteParts walks codes in ascending order for the width runs and the cmap.
  std::set<uint16_t> used;  // character codes
  // Set on the first run of WriteParts, so later writes of the dictionary do not append to the
  // streams again.
  bool written = false;
};

HPDF_STATUS TextLayerFont::WriteParts(HPDF_Dict type0) {
  // attr holds the Parts that Get attached when it registered this hook.
  auto* parts = static_cast<Parts*>(type0->attr);
  if (parts->written) return HPDF_OK;
  parts->written = true;
  const TrueTypeFont& program = parts->program;
  std::set<uint16_t> glyphs;
  // Codes without a glyph all fall onto glyph 0.
  for (uint16_t code : parts->used) glyphs.insert(program.Glyph(code));

  // A subset's name starts with six capitals of its own; these follow from its glyphs, so
  // the same words give the same file.
  uint32_t hash = 2166136261u;
  // FNV-1a over the ascending glyph ids; the six letters are base-26 digits of the hash, least
  // significant first.
  for (uint16_t glyph : glyphs) hash = (hash ^ glyph) * 16777619u;
  std::string name(6, 'A');
  for (char& letter : name) letter = static_cast<char>('A' + hash % 26), hash /= 26;
  name += "+DejaVuSans";
  // HPDF_OK is 0, so the summed status stays 0 only if every call succeeded.
  HPDF_STATUS status = HPDF_Dict_AddName(type0, "BaseFont", name.c_str());
  status += HPDF_Dict_AddName(parts->cidFont, "BaseFont", name.c_str());
  status += HPDF_Dict_AddName(parts->descriptor, "FontName", name.c_str());

  uint16_t previous = 0;
  HPDF_Array run = nullptr;
  // Codes form runs of consecutive values, each written as a first code and an array of widths:
  // 65, 66, 67, 70 give 65 [w w w] 70 [w]. The null `run` forces a new run for the first code.
  for (uint16_t code : parts->used) {
    if (!run || code != previous + 1) {
      run = HPDF_Array_New(type0->mmgr);
      if (!run) return HPDF_FAILD_TO_ALLOC_MEM;
      status += HPDF_Array_AddNumber(parts->widths, code);
      status += HPDF_Array_Add(parts->widths, run);
    }
    status += HPDF_Array_AddNumber(run, program.Advance(program.Glyph(code)));
    previous = code;
  }

  // Two bytes per CID from 0 up to the highest code used; CIDs not used map to glyph 0. A highest
  // code of 0x20AC needs 16730 bytes.
  std::string map(parts->used.empty() ? 2 : (size_t{*parts->used.rbegin()} + 1) * 2, '\0');
  for (uint16_t code : parts->used) Set16(map, size_t{code} * 2, program.Glyph(code));
  status +=
      HPDF_Stream_Write(parts->cidToGid->stream, reinterpret_cast<const HPDF_BYTE*>(map.data()),
                        static_cast<HPDF_UINT>(map.size()));

  // PDF/A asks a subset to say which of its codes have glyphs: one bit a code, from code 0.
  std::string present(map.size() / 16 + 1, '\0');
  for (uint16_t code : parts->used) present[code / 8] |= static_cast<char>(0x80 >> (code % 8));
  // CID 0 is marked because glyph 0 is always in the subset.
  present[0] |= static_cast<char>(0x80);
  status += HPDF_Stream_Write(parts->cidSet->stream,
                              reinterpret_cast<const HPDF_BYTE*>(present.data()),
                              static_cast<HPDF_UINT>(present.size()));

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  const std::vector<uint16_t> codes(parts->used.begin(), parts->used.end());
  // Each code maps to itself, since codes are Unicode values. Blocks of at most 100 entries keep
  // within the limit a bfchar block may hold.
  for (size_t first = 0; first < codes.size(); first += 100) {
    const size_t count = std::min<size_t>(100, codes.size() - first);
    cmap += std::to_string(count) + " beginbfchar\n";
    for (size_t i = first; i < first + count; ++i)
      cmap += "<" + Hex(codes[i], 4) + "> <" + Hex(codes[i], 4) + ">\n";
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  status += HPDF_Stream_WriteStr(parts->toUnicode->stream, cmap.c_str());

  const std::string subset = program.Subset(glyphs);
  if (subset.empty()) return HPDF_TTF_INVALID_FOMAT;
  // Length1 gives the font program's length before the stream's compression.
  status += HPDF_Dict_AddNumber(parts->fontFile, "Length1", static_cast<HPDF_INT32>(subset.size()));
  status +=
      HPDF_Stream_Write(parts->fontFile->stream, reinterpret_cast<const HPDF_BYTE*>(subset.data()),
                        static_cast<HPDF_UINT>(subset.size()));
  return status == HPDF_OK ? HPDF_OK : HPDF_FAILD_TO_ALLOC_MEM;
}

namespace {

HPDF_Dict NewStream(HPDF_Doc doc) {
  HPDF_Dict stream = HPDF_DictStream_New(doc->mmgr, doc->xref);
  // Made as an indirect object in the document and compressed when written.
  if (stream) stream->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
  return stream;
}

}  // namespace

TextLayerFont::TextLayerFont(std::string fontPath) : parts_(std::make_unique<Parts>()) {
  parts_->path = std::move(fontPath);
}

TextLayerFont::~TextLayerFont() = default;

HPDF_Font TextLayerFont::Get(HPDF_Doc doc) {
  Parts& parts = *parts_;
  // Repeated calls return the same dictionary, so every page shares one font.
  if (parts.type0) return parts.type0;
  if (parts.unusable) return nullptr;
  if (!parts.loaded) {
    parts.loaded = true;
    parts.unusable = !parts.program.Load(parts.path);
    if (parts.unusable) return nullptr;
  }
  const TrueTypeFont& program = parts.program;
  // The composite font first: it is written first and fills in the others.
  HPDF_Dict type0 = HPDF_Dict_New(doc->mmgr);
  // If a later step fails, `type0` stays unset and the next call builds the objects anew without
  // reading the file again.
  if (!type0 || HPDF_Xref_Add(doc->xref, type0) != HPDF_OK) return nullptr;
  HPDF_Dict cidFont = HPDF_Dict_New(doc->mmgr);
  if (!cidFont || HPDF_Xref_Add(doc->xref, cidFont) != HPDF_OK) return nullptr;
  HPDF_Dict descriptor = HPDF_Dict_New(doc->mmgr);
  if (!descriptor || HPDF_Xref_Add(doc->xref, descriptor) != HPDF_OK) return nullptr;
  HPDF_Dict fontFile = NewStream(doc), toUnicode = NewStream(doc), cidToGid = NewStream(doc);
  HPDF_Dict cidSet = NewStream(doc);
  HPDF_Array descendants = HPDF_Array_New(doc->mmgr);
  HPDF_Array widths = HPDF_Array_New(doc->mmgr);
  HPDF_Dict system = HPDF_Dict_New(doc->mmgr);
  HPDF_Array box = HPDF_Array_New(doc->mmgr);
  if (!fontFile || !toUnicode || !cidToGid || !cidSet || !descendants || !widths || !system ||
      !box)
    return nullptr;

  HPDF_STATUS status = HPDF_Dict_AddName(type0, "Type", "Font");
  status += HPDF_Dict_AddName(type0, "Subtype", "Type0");
  status += HPDF_Dict_AddName(type0, "Encoding", "Identity-H");
  status += HPDF_Dict_Add(type0, "DescendantFonts", descendants);
  status += HPDF_Array_Add(descendants, cidFont);
  status += HPDF_Dict_Add(type0, "ToUnicode", toUnicode);

  status += HPDF_Dict_AddName(cidFont, "Type", "Font");
  status += HPDF_Dict_AddName(cidFont, "Subtype", "CIDFontType2");
  status += HPDF_Dict_Add(cidFont, "CIDSystemInfo", system);
  status += HPDF_Dict_Add(system, "Registry", HPDF_String_New(doc->mmgr, "Adobe", nullptr));
  status += HPDF_Dict_Add(system, "Ordering", HPDF_String_New(doc->mmgr, "Identity", nullptr));
  status += HPDF_Dict_AddNumber(system, "Supplement", 0);
  status += HPDF_Dict_Add(cidFont, "FontDescriptor", descriptor);
  // The advance of glyph 0 serves for any code absent from W.
  status += HPDF_Dict_AddNumber(cidFont, "DW", program.Advance(0));
  status += HPDF_Dict_Add(cidFont, "W", widths);
  status += HPDF_Dict_Add(cidFont, "CIDToGIDMap", cidToGid);

  status += HPDF_Dict_AddName(descriptor, "Type", "FontDescriptor");
  // Flag value 32 marks the font as nonsymbolic.
  status += HPDF_Dict_AddNumber(descriptor, "Flags", 32);
  status += HPDF_Dict_Add(descriptor, "FontBBox", box);
  for (int i = 0; i < 4; ++i) status += HPDF_Array_AddNumber(box, program.Box(i));
  status += HPDF_Dict_AddNumber(descriptor, "ItalicAngle", 0);
  status += HPDF_Dict_AddNumber(descriptor, "Ascent", program.Ascent());
  status += HPDF_Dict_AddNumber(descriptor, "Descent", program.Descent());
  status += HPDF_Dict_AddNumber(descriptor, "CapHeight", program.Ascent());
  status += HPDF_Dict_AddNumber(descriptor, "StemV", 80);
  status += HPDF_Dict_Add(descriptor, "FontFile2", fontFile);
  status += HPDF_Dict_Add(descriptor, "CIDSet", cidSet);
  if (status != HPDF_OK) return nullptr;

  // Links the dictionary to Parts for WriteParts. Parts belongs to this object, so the object must
  // still exist when the document is saved.
  type0->attr = &parts;
  type0->before_write_fn = WriteParts;
  parts.type0 = type0;
  parts.cidFont = cidFont;
  parts.descriptor = descriptor;
  parts.fontFile = fontFile;
  parts.toUnicode = toUnicode;
  parts.cidToGid = cidToGid;
  parts.cidSet = cidSet;
  parts.widths = widths;
  return type0;
}

HPDF_STATUS AddTextLayer(HPDF_Doc doc, HPDF_Page page, TextLayerFont& font,
                         const RecognisedText& text, const PagePlacement& placement) {
  const bool anyWord = std::any_of(text.lines.begin(), text.lines.end(),
                                   [](const RecognisedLine& line) { return !line.words.empty(); });
  // Returns before Get, so a text without words adds no font objects to the document.
  if (!anyWord || text.width == 0 || text.height == 0) return HPDF_OK;
  HPDF_Font dictionary = font.Get(doc);
  if (!dictionary) return HPDF_TTF_CANNOT_EMBEDDING_FONT;
  // Also adds the font to the page's resources.
  const char* resource = HPDF_Page_GetLocalFontName(page, dictionary);
  if (!resource) return HPDF_FAILD_TO_ALLOC_MEM;
  TextLayerFont::Parts& parts = *font.parts_;
  const TrueTypeFont& program = parts.program;

  // Points per pixel; the two differ only for pictures whose resolution differs by axis.
  const double across = placement.width / text.width;
  const double down = placement.height / text.height;
  // Ascent and full height as fractions of the font size, from the thousandths that TrueTypeFont
  // reports.
  const double ascent = program.Ascent() / 1000.0;
  const double fullHeight = (program.Ascent() - program.Descent()) / 1000.0;
  // q saves the graphics state, BT opens the text object, and render mode 3 makes the glyphs
  // invisible; \012 is a newline.
  std::string content = "q\012BT\0123 Tr\012";
  for (const RecognisedLine& line : text.lines) {
    if (line.words.empty()) continue;
    // The size whose ascent reaches from the baseline to the top of the line's letters, so
    // that a highlight covers them; a baseline Tesseract placed oddly high falls back to
    // the whole line's height.
    const int above = line.baseline - line.top;
    // With an ascent of 0.9 and top 100, baseline 140, bottom 150: above is 40, and 80 >= 50, so
    // the size is 40 / 0.9 ≈ 44.4 pixels. A baseline at 110 gives 20 < 50, so the size is the
    // 50-pixel line height divided by fullHeight.
    const double sizePixels = above * 2 >= line.bottom - line.top
                                  ? above / ascent
                                  : (line.bottom - line.top) / fullHeight;
    // At least one pixel, converted to points with the vertical scale.
    const double size = std::max(sizePixels, 1.0) * down;
    // Pixel rows count down from the top and PDF y counts up: height 1000, baseline 140, down
    // 0.24, bottom 36 give 36 + 860 × 0.24 = 242.4.
    const double baseline =
        placement.bottom + (static_cast<double>(text.height) - line.baseline) * down;
    content += "/" + std::string(resource) + " " + Number(size) + " Tf\012";
    for (const RecognisedWord& word : line.words) {
      const std::vector<uint16_t> codes = FontCodes(word.text);
      if (codes.empty()) continue;
      int natural = 0;
      std::string hex;
      for (uint16_t code : codes) {
        natural += program.Advance(program.Glyph(code));
        hex += Hex(code, 4);
        // Recorded for WriteParts, which embeds only these characters' glyphs.
        parts.used.insert(code);
      }
      const double boxWidth = (word.right - word.left) * across;
      // Tz is a percentage of horizontal scaling: a 12 pt box and a natural width of 2000 at size
      // 10 (20 pt) give 60. A word whose glyphs all have zero width keeps 100.
      const double scale = natural > 0 ? 100.0 * boxWidth / (natural / 1000.0 * size) : 100.0;
      // Tm sets an absolute matrix for each word, so positions never accumulate; the size comes
      // from Tf and the stretch from Tz.
      content += Number(scale) + " Tz 1 0 0 1 " + Number(placement.left + word.left * across) +
                 " " + Number(baseline) + " Tm <" + hex + "> Tj\012";
    }
  }
  content += "ET\012Q\012";
  // Appended to the page's own content stream after what it already draws, so the text lies over
  // the picture.
  auto* attr = static_cast<HPDF_PageAttr>(page->attr);
  return HPDF_Stream_Write(attr->stream, reinterpret_cast<const HPDF_BYTE*>(content.data()),
                           static_cast<HPDF_UINT>(content.size()));
}

}  // namespace brannock
