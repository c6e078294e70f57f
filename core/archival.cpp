#include "archival.h"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_pdfa.h>
#include <hpdf_streams.h>
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "path_text.h"
#include "colour_profile.h"

namespace brannock {

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Little CMS stamps the time of making into a profile's header; one fixed date makes the same
// bytes every time.
void FixMakingDate(std::vector<uint8_t>& profile) {
  static constexpr uint8_t kMade[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  if (profile.size() >= 128) std::memcpy(profile.data() + 24, kMade, sizeof kMade);
}

std::vector<uint8_t> SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

// PDF/A-1 builds on PDF 1.4, whose ICC profiles go up to version 2.4.
bool IsVersion2(const std::vector<uint8_t>& profile) {
  return profile.size() >= 128 && (profile[8] < 2 || (profile[8] == 2 && profile[9] <= 0x40));
}

int Channels(ProfileSpace space) {
  return space == ProfileSpace::kGrey ? 1 : space == ProfileSpace::kRgb ? 3 : 4;
}

// The sRGB colours of a grid of samples through `profile`, relative colorimetric: what a
// colour-managed reader shows for them.
std::vector<uint8_t> ColoursOfGrid(const std::vector<uint8_t>& bytes, ProfileSpace space) {
  Profile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  Profile srgb(cmsCreate_sRGBProfile());
  if (!profile || !srgb) return {};
  const int channels = Channels(space);
  const cmsUInt32Number format = space == ProfileSpace::kGrey  ? TYPE_GRAY_8
                                 : space == ProfileSpace::kRgb ? TYPE_RGB_8
                                                               : TYPE_CMYK_8;
  cmsHTRANSFORM transform = cmsCreateTransform(profile.get(), format, srgb.get(), TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (!transform) return {};
  // Every channel through the same levels: all of them for grey, fewer where they multiply.
  const int levels = channels == 1 ? 256 : channels == 3 ? 11 : 6;
  size_t count = 1;
  for (int c = 0; c < channels; ++c) count *= static_cast<size_t>(levels);
  std::vector<uint8_t> samples(count * channels);
  for (size_t i = 0; i < count; ++i) {
    size_t rest = i;
    for (int c = 0; c < channels; ++c) {
      samples[i * channels + c] = static_cast<uint8_t>((rest % levels) * 255 / (levels - 1));
      rest /= levels;
    }
  }
  std::vector<uint8_t> colours(count * 3);
  cmsDoTransform(transform, samples.data(), colours.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(transform);
  return colours;
}

bool SameColours(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, ProfileSpace space) {
  const std::vector<uint8_t> first = ColoursOfGrid(a, space);
  const std::vector<uint8_t> second = ColoursOfGrid(b, space);
  if (first.empty() || first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i)
    if (std::abs(first[i] - second[i]) > 1) return false;
  return true;
}

// sRGB as Little CMS describes it, written as a version 2 profile for the output intent.
std::vector<uint8_t> SrgbVersion2Profile() {
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return {};
  cmsSetProfileVersion(srgb.get(), 2.1);
  std::vector<uint8_t> bytes = SaveProfile(srgb.get());
  FixMakingDate(bytes);
  return bytes;
}

// The title as both the document information and XMP can carry it: valid UTF-8 (a file name
// need not be), without the control characters that XML forbids.
std::string CleanTitle(const std::string& title) {
  std::string clean;
  for (size_t i = 0; i < title.size();) {
    const size_t start = i;
    const int32_t code = NextCharacter(title, i);
    const bool valid = code >= 0 && code != 0xFFFE && code != 0xFFFF;
    if (!valid)
      clean += "\xEF\xBF\xBD";  // U+FFFD
    else if (code < 0x20 || code == 0x7F)
      clean += ' ';
    else
      clean.append(title, start, i - start);
  }
  return clean;
}

std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return escaped;
}

// A PDF text string for valid UTF-8: as it stands when it is ASCII, else UTF-16BE with its
// byte order mark, which every reader decodes the same way.
void* PdfTextString(HPDF_MMgr mmgr, const std::string& utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; }))
    return HPDF_String_New(mmgr, utf8.c_str(), nullptr);
  std::vector<uint8_t> utf16 = {0xFE, 0xFF};
  const auto unit = [&](uint32_t value) {
    utf16.push_back(static_cast<uint8_t>(value >> 8));
    utf16.push_back(static_cast<uint8_t>(value));
  };
  for (size_t i = 0; i < utf8.size();) {
    const int32_t read = NextCharacter(utf8, i);
    const uint32_t code = read < 0 ? 0xFFFD : static_cast<uint32_t>(read);
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return HPDF_Binary_New(mmgr, utf16.data(), static_cast<HPDF_UINT>(utf16.size()));
}

bool IsStreamDict(void* object) {
  const auto* header = static_cast<HPDF_Obj_Header*>(object);
  return (header->obj_class & HPDF_OCLASS_ANY) == HPDF_OCLASS_DICT &&
         static_cast<HPDF_Dict>(object)->stream != nullptr;
}

std::vector<uint8_t> MemoryStreamBytes(HPDF_Stream stream) {
  std::vector<uint8_t> bytes;
  if (stream->type != HPDF_STREAM_MEMORY) return bytes;
  for (HPDF_UINT k = 0; k < HPDF_MemStream_GetBufCount(stream); ++k) {
    HPDF_UINT length = 0;
    const HPDF_BYTE* piece = HPDF_MemStream_GetBufPtr(stream, k, &length);
    if (piece) bytes.insert(bytes.end(), piece, piece + length);
  }
  return bytes;
}

// Feeds a stream's data to the hash: a memory stream as it stands, a streamed one read
// through its own functions, opened and closed as the save opens and closes it.
bool HashStreamData(HPDF_Dict dict, HPDF_MD5_CTX& md5) {
  HPDF_Stream stream = dict->stream;
  if (stream->type == HPDF_STREAM_MEMORY) {
    const std::vector<uint8_t> bytes = MemoryStreamBytes(stream);
    HPDF_MD5Update(&md5, bytes.data(), static_cast<HPDF_UINT32>(bytes.size()));
    return true;
  }
  if (stream->type != HPDF_STREAM_CALLBACK || !stream->read_fn) return true;
  if (dict->before_write_fn && dict->before_write_fn(dict) != HPDF_OK) return false;
  bool read = !stream->seek_fn || stream->seek_fn(stream, 0, HPDF_SEEK_SET) == HPDF_OK;
  std::vector<HPDF_BYTE> buffer(uint64_t{1} << 16);
  while (read) {
    HPDF_UINT size = static_cast<HPDF_UINT>(buffer.size());
    const HPDF_STATUS status = stream->read_fn(stream, buffer.data(), &size);
    HPDF_MD5Update(&md5, buffer.data(), size);
    if (status == HPDF_STREAM_EOF || size == 0) break;
    read = status == HPDF_OK;
  }
  if (dict->after_write_fn) dict->after_write_fn(dict);
  return read;
}

// A file ID from what the document holds: its information, and the data of every stream in
// it (pages, images, profiles, fonts) in the order they are written.
bool SetContentId(HPDF_Doc doc, const std::string& title, const std::string& date) {
  HPDF_MD5_CTX md5;
  HPDF_MD5Init(&md5);
  for (const std::string* text : {&title, &date}) {
    HPDF_MD5Update(&md5, reinterpret_cast<const HPDF_BYTE*>(text->c_str()),
                   static_cast<HPDF_UINT32>(text->size() + 1));
  }
  if (const char* producer = HPDF_GetInfoAttr(doc, HPDF_INFO_PRODUCER)) {
    HPDF_MD5Update(&md5, reinterpret_cast<const HPDF_BYTE*>(producer),
                   static_cast<HPDF_UINT32>(std::strlen(producer) + 1));
  }
  for (HPDF_UINT i = 0; i < doc->xref->entries->count; ++i) {
    auto* entry = static_cast<HPDF_XrefEntry>(HPDF_List_ItemAt(doc->xref->entries, i));
    if (!entry || !entry->obj || !IsStreamDict(entry->obj)) continue;
    const HPDF_BYTE mark[4] = {static_cast<HPDF_BYTE>(i >> 24), static_cast<HPDF_BYTE>(i >> 16),
                               static_cast<HPDF_BYTE>(i >> 8), static_cast<HPDF_BYTE>(i)};
    HPDF_MD5Update(&md5, mark, sizeof mark);
    if (!HashStreamData(static_cast<HPDF_Dict>(entry->obj), md5)) return false;
  }
  HPDF_BYTE digest[HPDF_MD5_KEY_LEN];
  HPDF_MD5Final(digest, &md5);
  HPDF_Array id = HPDF_Array_New(doc->mmgr);
  if (!id) return false;
  HPDF_STATUS status = HPDF_Dict_Add(doc->trailer, "ID", id);
  status += HPDF_Array_Add(id, HPDF_Binary_New(doc->mmgr, digest, HPDF_MD5_KEY_LEN));
  status += HPDF_Array_Add(id, HPDF_Binary_New(doc->mmgr, digest, HPDF_MD5_KEY_LEN));
  return status == HPDF_OK;
}

bool AddSrgbOutputIntent(HPDF_Doc doc) {
  const std::vector<uint8_t> profile = SrgbVersion2Profile();
  if (profile.empty()) return false;
  HPDF_Dict stream = HPDF_DictStream_New(doc->mmgr, doc->xref);
  if (!stream) return false;
  stream->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
  HPDF_STATUS status = HPDF_Dict_AddNumber(stream, "N", 3);
  status +=
      HPDF_Stream_Write(stream->stream, profile.data(), static_cast<HPDF_UINT>(profile.size()));
  return status == HPDF_OK &&
         HPDF_PDFA_AppendOutputIntents(doc, "sRGB IEC61966-2.1", stream) == HPDF_OK;
}

std::vector<uint8_t> ProfileForPdfa1(const std::vector<uint8_t>& icc) {
  for (const ProfileSpace space : {ProfileSpace::kGrey, ProfileSpace::kRgb, ProfileSpace::kCmyk}) {
    if (!IsUsableProfile(icc, space)) continue;
    if (IsVersion2(icc)) return icc;
    Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) return {};
    cmsSetProfileVersion(profile.get(), 2.1);
    std::vector<uint8_t> rewritten = SaveProfile(profile.get());
    if (!IsVersion2(rewritten) || !IsUsableProfile(rewritten, space) ||
        !SameColours(icc, rewritten, space))
      return {};
    return rewritten;
  }
  return {};
}

}  // namespace

std::vector<uint8_t> ArchivalDocument::AllowedProfile(const std::vector<uint8_t>& icc) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = allowed_.find(icc);
  if (known != allowed_.end()) return known->second;
  return allowed_[icc] = ProfileForPdfa1(icc);
}

bool ArchivalDocument::Finish(const std::string& title) {
  HPDF_Doc doc = doc_;
  if (!AddSrgbOutputIntent(doc)) return false;

  std::tm utc = {};
  const std::time_t now = DocumentTime();
  gmtime_r(&now, &utc);
  // A zone of "Z" fails the PDF/A date check; +00'00' says the same.
  HPDF_Date date = {};
  date.year = utc.tm_year + 1900;
  date.month = utc.tm_mon + 1;
  date.day = utc.tm_mday;
  date.hour = utc.tm_hour;
  date.minutes = utc.tm_min;
  date.seconds = std::min(utc.tm_sec, 59);  // no leap second
  date.ind = '+';
  HPDF_STATUS status = HPDF_SetInfoDateAttr(doc, HPDF_INFO_CREATION_DATE, date);
  status += HPDF_SetInfoDateAttr(doc, HPDF_INFO_MOD_DATE, date);

  // The library copies the document information into XMP as it stands, when the conformance
  // is set: the title goes in escaped for XML, and is then replaced by the PDF string of the
  // same text.
  const std::string clean = CleanTitle(title);
  status += HPDF_SetInfoAttr(doc, HPDF_INFO_TITLE, XmlEscaped(clean).c_str());
  if (status != HPDF_OK || HPDF_PDFA_SetPDFAConformance(doc, HPDF_PDFA_1B) != HPDF_OK) return false;
  HPDF_Dict metadata =
      static_cast<HPDF_Dict>(HPDF_Dict_GetItem(doc->catalog, "Metadata", HPDF_OCLASS_DICT));
  void* titleString = PdfTextString(doc->mmgr, clean);
  if (!metadata || !titleString || HPDF_Dict_Add(doc->info, "Title", titleString) != HPDF_OK)
    return false;
  // PDF/A-1 wants XMP readable without any decoder; the library misspells Subtype.
  metadata->filter = HPDF_STREAM_FILTER_NONE;
  if (HPDF_Dict_GetItem(metadata, "SubType", HPDF_OCLASS_NAME))
    HPDF_Dict_RemoveElement(metadata, "SubType");
  if (HPDF_Dict_AddName(metadata, "Subtype", "XML") != HPDF_OK) return false;

  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", date.year, date.month, date.day,
                date.hour, date.minutes, date.seconds);
  return SetContentId(doc, clean, stamp);
}

std::string ArchivalTitle(const std::string& outputPath) {
  const size_t slash = outputPath.find_last_of('/');
  std::string name = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
  if (name.size() > 4) {
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ending == ".pdf") name.resize(name.size() - 4);
  }
  return name;
}

std::time_t DocumentTime() {
  // 9999-12-31 23:59:59 UTC, the last second a PDF date can say.
  constexpr long long kLatest = 253402300799LL;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*epoch >= '0' && *epoch <= '9' && end && *end == '\0' && errno == 0 && seconds <= kLatest)
      return static_cast<std::time_t>(seconds);
  }
  return std::time(nullptr);
}

}  // namespace brannock
