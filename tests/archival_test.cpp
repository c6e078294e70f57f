#include "archival.h"

#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <regex>

#include "picture_makers.h"
#include "test_support.h"

namespace brannock {
namespace {

using testing::MakeJpeg;
using testing::MakeProfile;
using testing::TempDir;
using testing::TestProfile;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSide = 24;

// SOURCE_DATE_EPOCH for one scope (unset for nullptr), as it was afterwards.
class SourceDateEpoch {
 public:
  explicit SourceDateEpoch(const char* value) {
    if (const char* old = getenv("SOURCE_DATE_EPOCH")) old_ = old;
    Set(value);
  }
  ~SourceDateEpoch() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  static void Set(const char* value) {
    value ? setenv("SOURCE_DATE_EPOCH", value, 1) : unsetenv("SOURCE_DATE_EPOCH");
  }
  std::optional<std::string> old_;
};

std::vector<uint8_t> Samples(size_t count, int seed) {
  std::vector<uint8_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 29 + seed * 71);
  return samples;
}

// Image data that a stream gives only between its image's before- and after-write calls, as
// the assembly streams pictures from their files while the document is saved.
struct Streamed {
  std::string bytes;
  size_t position = 0;
  bool open = false;

  static Streamed& Of(HPDF_Stream stream) { return *static_cast<Streamed*>(stream->attr); }
  static HPDF_STATUS Read(HPDF_Stream stream, HPDF_BYTE* out, HPDF_UINT* size) {
    Streamed& data = Of(stream);
    const size_t got = data.open ? std::min<size_t>(*size, data.bytes.size() - data.position) : 0;
    std::memcpy(out, data.bytes.data() + data.position, got);
    data.position += got;
    const bool end = got < *size;
    *size = static_cast<HPDF_UINT>(got);
    return end ? HPDF_STREAM_EOF : HPDF_OK;
  }
  static HPDF_STATUS Seek(HPDF_Stream stream, HPDF_INT offset, HPDF_WhenceMode mode) {
    Streamed& data = Of(stream);
    const size_t base = mode == HPDF_SEEK_SET   ? 0
                        : mode == HPDF_SEEK_CUR ? data.position
                                                : data.bytes.size();
    data.position = std::min(data.bytes.size(), base + offset);
    return HPDF_OK;
  }
  static HPDF_INT32 Tell(HPDF_Stream stream) {
    return static_cast<HPDF_INT32>(Of(stream).position);
  }
  static HPDF_UINT32 Size(HPDF_Stream stream) {
    return static_cast<HPDF_UINT32>(Of(stream).bytes.size());
  }
  static HPDF_STATUS Open(HPDF_Dict image) { return Of(image->stream).Reset(true); }
  static HPDF_STATUS Close(HPDF_Dict image) { return Of(image->stream).Reset(false); }
  HPDF_STATUS Reset(bool opened) {
    position = 0;
    open = opened;
    return HPDF_OK;
  }
};

void CountError(HPDF_STATUS, HPDF_STATUS, void* errors) { ++*static_cast<int*>(errors); }

// A document with a page for each kind of image the assembly embeds, its colour spaces made
// the way the assembly makes them through the object interface, and a text layer as the
// searchable pages write it.
class PageMaker {
 public:
  PageMaker() : doc_(HPDF_New(CountError, &errors_), HPDF_Free), archival_(doc_.get()) {
    HPDF_SetCompressionMode(doc(), HPDF_COMP_ALL);
    HPDF_SetInfoAttr(doc(), HPDF_INFO_PRODUCER, "brannock.dev 2.0");
  }
  HPDF_Doc doc() { return doc_.get(); }
  ArchivalDocument& archival() { return archival_; }

  HPDF_Image Raw(int components, int seed) {
    const HPDF_ColorSpace space = components == 1   ? HPDF_CS_DEVICE_GRAY
                                  : components == 3 ? HPDF_CS_DEVICE_RGB
                                                    : HPDF_CS_DEVICE_CMYK;
    const std::vector<uint8_t> samples = Samples(size_t{kSide} * kSide * components, seed);
    return HPDF_LoadRawImageFromMem(doc(), samples.data(), kSide, kSide, space, 8);
  }

  HPDF_Image Jpeg(testing::JpegColour colour, int channels) {
    const std::string jpeg =
        MakeJpeg(kSide, kSide, colour, Samples(size_t{kSide} * kSide * channels, channels), 90);
    return HPDF_LoadJpegImageFromMem(doc(), reinterpret_cast<const HPDF_BYTE*>(jpeg.data()),
                                     static_cast<HPDF_UINT>(jpeg.size()));
  }

  // An RGB image whose samples are read while the document is saved.
  HPDF_Image StreamedRgb(const std::vector<uint8_t>& samples) {
    streamed_.push_back(std::make_unique<Streamed>());
    streamed_.back()->bytes.assign(samples.begin(), samples.end());
    HPDF_Dict image = HPDF_DictStream_New(doc()->mmgr, doc()->xref);
    HPDF_Stream_Free(image->stream);
    image->stream = HPDF_CallbackReader_New(doc()->mmgr, Streamed::Read, Streamed::Seek,
                                            Streamed::Tell, Streamed::Size, streamed_.back().get());
    image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    image->before_write_fn = Streamed::Open;
    image->after_write_fn = Streamed::Close;
    HPDF_Dict_AddName(image, "Type", "XObject");
    HPDF_Dict_AddName(image, "Subtype", "Image");
    HPDF_Dict_AddName(image, "ColorSpace", "DeviceRGB");
    HPDF_Dict_AddNumber(image, "Width", kSide);
    HPDF_Dict_AddNumber(image, "Height", kSide);
    HPDF_Dict_AddNumber(image, "BitsPerComponent", 8);
    return image;
  }

  // [/ICCBased stream] for the profile the archival document allows, a stream per profile.
  HPDF_Array IccSpace(const std::vector<uint8_t>& profile, int components) {
    const std::vector<uint8_t> allowed = archival_.AllowedProfile(profile);
    EXPECT_FALSE(allowed.empty());
    HPDF_Dict& stream = profileStreams_[allowed];
    if (!stream) {
      stream = HPDF_DictStream_New(doc()->mmgr, doc()->xref);
      stream->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
      HPDF_Dict_AddNumber(stream, "N", components);
      static constexpr const char* kAlternates[] = {"", "DeviceGray", "", "DeviceRGB",
                                                    "DeviceCMYK"};
      HPDF_Dict_AddName(stream, "Alternate", kAlternates[components]);
      HPDF_Stream_Write(stream->stream, allowed.data(), static_cast<HPDF_UINT>(allowed.size()));
    }
    HPDF_Array space = HPDF_Array_New(doc()->mmgr);
    HPDF_Array_AddName(space, "ICCBased");
    HPDF_Array_Add(space, stream);
    return space;
  }

  // `image` in the profile's space; CMYK as Adobe's inverted inks, as kept JPEGs carry it.
  HPDF_Image Profiled(HPDF_Image image, const std::vector<uint8_t>& profile, int components) {
    HPDF_Dict_Add(image, "ColorSpace", IccSpace(profile, components));
    if (components != 4) return image;
    HPDF_Array decode = HPDF_Array_New(doc()->mmgr);
    HPDF_Dict_Add(image, "Decode", decode);
    for (int i = 0; i < 8; ++i) HPDF_Array_AddNumber(decode, 1 - i % 2);
    return image;
  }

  // Indices into `entries` colours, over DeviceRGB or a profile.
  HPDF_Image Palette(int entries, const std::vector<uint8_t>& profile) {
    HPDF_Image image = Raw(1, 5);
    HPDF_Array space = HPDF_Array_New(doc()->mmgr);
    HPDF_Dict_Add(image, "ColorSpace", space);
    HPDF_Array_AddName(space, "Indexed");
    if (profile.empty())
      HPDF_Array_AddName(space, "DeviceRGB");
    else
      HPDF_Array_Add(space, IccSpace(profile, 3));
    HPDF_Array_AddNumber(space, entries - 1);
    std::vector<uint8_t> palette = Samples(size_t(entries) * 3, 9);
    HPDF_Array_Add(space, HPDF_Binary_New(doc()->mmgr, palette.data(),
                                          static_cast<HPDF_UINT>(palette.size())));
    return image;
  }

  // A page showing `image`, with `text` over it in invisible DejaVu Sans when not empty.
  void AddPage(HPDF_Image image, const std::string& text = {}) {
    ASSERT_NE(image, nullptr);
    HPDF_Page page = HPDF_AddPage(doc());
    HPDF_Page_DrawImage(page, image, 0, 0, 200, 200);
    if (text.empty()) return;
    if (!font_) {
      HPDF_UseUTFEncodings(doc());
      const char* name = HPDF_LoadTTFontFromFile(doc(), kDejaVu, HPDF_TRUE);
      font_ = HPDF_GetFont(doc(), name, "UTF-8");
      ASSERT_NE(font_, nullptr);
    }
    HPDF_Page_BeginText(page);
    HPDF_Page_SetTextRenderingMode(page, HPDF_INVISIBLE);
    HPDF_Page_SetFontAndSize(page, font_, 11);
    HPDF_Page_TextOut(page, 20, 100, text.c_str());
    HPDF_Page_EndText(page);
  }

  bool Save(const std::string& path) {
    return HPDF_SaveToFile(doc(), path.c_str()) == HPDF_OK && errors_ == 0;
  }

 private:
  int errors_ = 0;
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc_;
  ArchivalDocument archival_;
  HPDF_Font font_ = nullptr;
  std::map<std::vector<uint8_t>, HPDF_Dict> profileStreams_;
  std::vector<std::unique_ptr<Streamed>> streamed_;
};

// Every kind of page the assembly makes: streamed, grey, RGB, palette over a device space
// and over a profile, version 2 and 4 profiles, CMYK under its profile, JPEGs.
void MakeEveryKindOfPage(PageMaker& maker, const std::string& text,
                         const std::vector<uint8_t>& streamed) {
  using testing::JpegColour;
  // Made once: Little CMS stamps the time of making into a profile.
  static const std::vector<uint8_t> printer = testing::PrinterCmykProfile();  // version 2.1
  static const std::vector<uint8_t> p3 = MakeProfile(TestProfile::kDisplayP3);
  static const std::vector<uint8_t> grey = MakeProfile(TestProfile::kGrey22);
  maker.AddPage(maker.StreamedRgb(streamed));
  maker.AddPage(maker.Raw(1, 1), text);
  maker.AddPage(maker.Raw(3, 2), text);
  maker.AddPage(maker.Palette(7, {}));
  maker.AddPage(maker.Palette(16, p3));
  maker.AddPage(maker.Profiled(maker.Raw(3, 4), p3, 3));
  maker.AddPage(maker.Profiled(maker.Raw(1, 6), grey, 1));
  maker.AddPage(maker.Profiled(maker.Raw(4, 7), printer, 4));
  maker.AddPage(maker.Jpeg(JpegColour::kRgb, 3), text);
  maker.AddPage(maker.Jpeg(JpegColour::kGrey, 1));
  maker.AddPage(maker.Profiled(maker.Jpeg(JpegColour::kCmyk, 4), printer, 4));
}

// What the document information and the XMP metadata of a written PDF say.
struct Metadata {
  std::map<std::string, std::string> info;  // UTF-8
  std::string xmp;
  std::string metadataSubtype;
  std::vector<std::string> ids;
  std::vector<int> capHeights;
  std::vector<std::string> cidSets;
};

Metadata ReadMetadata(const std::string& path) {
  Metadata read;
  QPDF pdf;
  pdf.processFile(path.c_str());
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  for (const std::string& key : info.getKeys()) read.info[key] = info.getKey(key).getUTF8Value();
  QPDFObjectHandle ids = pdf.getTrailer().getKey("/ID");
  for (int i = 0; ids.isArray() && i < ids.getArrayNItems(); ++i)
    read.ids.push_back(ids.getArrayItem(i).getStringValue());
  QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
  if (metadata.isStream()) {
    QPDFObjectHandle dict = metadata.getDict();
    read.metadataSubtype =
        dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : "";
    auto data = metadata.getStreamData(qpdf_dl_all);
    read.xmp.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  for (QPDFObjectHandle& object : pdf.getAllObjects()) {
    if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/FontDescriptor"))
      continue;
    read.capHeights.push_back(object.getKey("/CapHeight").isInteger()
                                  ? static_cast<int>(object.getKey("/CapHeight").getIntValue())
                                  : -1);
    if (object.getKey("/CIDSet").isStream()) {
      auto data = object.getKey("/CIDSet").getStreamData(qpdf_dl_all);
      read.cidSets.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  return read;
}

std::string XmpValue(const std::string& xmp, const std::string& element) {
  const std::regex pattern("<" + element + ">(?:<rdf:Alt><rdf:li[^>]*>)?([^<]*)<");
  std::smatch match;
  return std::regex_search(xmp, match, pattern) ? match[1].str() : "?";
}

bool HasCid(const std::string& cidSet, unsigned cid) {
  return cid / 8 < cidSet.size() && (static_cast<uint8_t>(cidSet[cid / 8]) & (0x80 >> cid % 8));
}

TEST(ArchivalDocument, EveryKindOfPagePassesPdfaPreflightWithAgreeingMetadata) {
  TempDir dir;
  SourceDateEpoch epoch("1709208000");  // 2024-02-29 12:00:00 UTC
  PageMaker maker;
  const std::vector<uint8_t> streamed = Samples(size_t{kSide} * kSide * 3, 1);
  MakeEveryKindOfPage(maker, "Rechnung Nr. 17 für Müller", streamed);
  // A file name is anything but '/' and NUL: markup, a control character, broken UTF-8.
  ASSERT_TRUE(maker.archival().Finish("Brief an Müller & Söhne <2024>\x01\xFF"));
  const std::string path = dir / "every kind.pdf";
  ASSERT_TRUE(maker.Save(path));

  const Metadata read = ReadMetadata(path);
  const std::string title = "Brief an Müller & Söhne <2024> \xEF\xBF\xBD";
  EXPECT_EQ(read.info.at("/Title"), title);
  EXPECT_EQ(XmpValue(read.xmp, "dc:title"),
            "Brief an Müller &amp; Söhne &lt;2024&gt; \xEF\xBF\xBD");
  EXPECT_EQ(read.info.at("/Producer"), "brannock.dev 2.0");
  EXPECT_EQ(XmpValue(read.xmp, "pdf:Producer"), "brannock.dev 2.0");
  EXPECT_EQ(read.info.at("/CreationDate"), "D:20240229120000+00'00'");
  EXPECT_EQ(read.info.at("/ModDate"), "D:20240229120000+00'00'");
  EXPECT_EQ(XmpValue(read.xmp, "xmp:CreateDate"), "2024-02-29T12:00:00+00:00");
  EXPECT_EQ(XmpValue(read.xmp, "xmp:ModifyDate"), "2024-02-29T12:00:00+00:00");
  EXPECT_NE(read.xmp.find("pdfaid:part='1' pdfaid:conformance='B'"), std::string::npos);
  EXPECT_EQ(read.metadataSubtype, "/XML");
  ASSERT_EQ(read.ids.size(), 2u);
  EXPECT_EQ(read.ids[0].size(), 16u);
  EXPECT_EQ(read.ids[0], read.ids[1]);

  // DejaVu Sans: "H" is 1493 of 2048 units tall. The subset has the text's characters only.
  EXPECT_EQ(read.capHeights, std::vector<int>{729});
  ASSERT_EQ(read.cidSets.size(), 1u);
  for (const unsigned cid : {0u, unsigned{'R'}, unsigned{'M'}, 0xFCu, unsigned{'7'}})
    EXPECT_TRUE(HasCid(read.cidSets[0], cid)) << cid;
  for (const unsigned cid : {unsigned{'X'}, unsigned{'H'}, 0xE4u})
    EXPECT_FALSE(HasCid(read.cidSets[0], cid)) << cid;

  // The hash read the streamed picture; the save still wrote all of it.
  const testing::PdfReport report = testing::ReadPdf(path);
  ASSERT_EQ(report.pages.size(), 11u);
  EXPECT_EQ(report.pages[0].image.samples, std::string(streamed.begin(), streamed.end()));

  const testing::PreflightVerdict verdict = testing::RunPdfaPreflight(path, dir.path());
  if (!verdict.ran) GTEST_SKIP() << "no Java with PDFBox's preflight";
  EXPECT_TRUE(verdict.valid) << verdict.output;

  // The same pages unfinished: the validator's verdict is its own, not a default.
  PageMaker ordinary;
  MakeEveryKindOfPage(ordinary, "Rechnung", streamed);
  ASSERT_TRUE(ordinary.Save(dir / "ordinary.pdf"));
  const testing::PreflightVerdict refused =
      testing::RunPdfaPreflight(dir / "ordinary.pdf", dir.path());
  EXPECT_FALSE(refused.valid);
  EXPECT_NE(std::find(refused.errors.begin(), refused.errors.end(),
                      "1.4.1 : Trailer Syntax error, The trailer dictionary doesn't contain ID"),
            refused.errors.end())
      << refused.output;
}

TEST(ArchivalDocument, SameContentAndSourceDateEpochGiveTheSameBytes) {
  TempDir dir;
  const auto make = [&](const std::string& name, int seed) {
    PageMaker maker;
    MakeEveryKindOfPage(maker, "Seite eins", Samples(size_t{kSide} * kSide * 3, seed));
    EXPECT_TRUE(maker.archival().Finish("Scan"));
    EXPECT_TRUE(maker.Save(dir / name));
    return testing::ReadFile(dir / name);
  };
  SourceDateEpoch epoch("1700000000");
  const std::string first = make("first.pdf", 1);
  EXPECT_TRUE(first == make("second.pdf", 1)) << "two runs differ";
  // The ID follows the content, down to the pixels of a picture read only while saving.
  make("third.pdf", 2);
  EXPECT_NE(ReadMetadata(dir / "first.pdf").ids, ReadMetadata(dir / "third.pdf").ids);
}

TEST(ArchivalDocument, AllowedProfileKeepsVersion2AndRewritesLaterOnesWithTheSameColours) {
  PageMaker maker;
  ArchivalDocument& archival = maker.archival();
  const std::vector<uint8_t> printer = testing::PrinterCmykProfile();
  EXPECT_EQ(archival.AllowedProfile(printer), printer);

  for (const TestProfile kind : {TestProfile::kDisplayP3, TestProfile::kGrey22}) {
    const std::vector<uint8_t> version4 = MakeProfile(kind);
    ASSERT_EQ(version4[8], 4);
    const std::vector<uint8_t> allowed = archival.AllowedProfile(version4);
    ASSERT_GE(allowed.size(), 128u);
    EXPECT_EQ(allowed[8], 2);
    EXPECT_LE(allowed[9], 0x40);
    const int channels = kind == TestProfile::kGrey22 ? 1 : 3;
    const std::vector<uint8_t> samples = Samples(static_cast<size_t>(channels) * 4096, 3);
    const std::vector<uint8_t> before = testing::ToSrgb(version4, samples, channels);
    const std::vector<uint8_t> after = testing::ToSrgb(allowed, samples, channels);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) ASSERT_LE(std::abs(before[i] - after[i]), 1) << i;
  }
  // No page may keep these: their pixels go to sRGB.
  EXPECT_TRUE(archival.AllowedProfile(MakeProfile(TestProfile::kAbstract)).empty());
  EXPECT_TRUE(archival.AllowedProfile({}).empty());
  EXPECT_TRUE(archival.AllowedProfile(std::vector<uint8_t>(printer.begin(), printer.begin() + 200))
                  .empty());
}

TEST(ArchivalDocument, TitleAndTime) {
  EXPECT_EQ(ArchivalTitle("/home/ann/Scans/Letter.pdf"), "Letter");
  EXPECT_EQ(ArchivalTitle("Receipt 2024.PDF"), "Receipt 2024");
  EXPECT_EQ(ArchivalTitle("dir.pdf/report.pdf.pdf"), "report.pdf");
  EXPECT_EQ(ArchivalTitle("notes"), "notes");
  EXPECT_EQ(ArchivalTitle(".pdf"), ".pdf");
  {
    SourceDateEpoch epoch("0");
    EXPECT_EQ(DocumentTime(), 0);
  }
  for (const char* unusable :
       std::vector<const char*>{"", "12abc", "-5", " 7", "253402300800", nullptr}) {
    SourceDateEpoch epoch(unusable);
    const std::time_t before = std::time(nullptr);
    const std::time_t stated = DocumentTime();
    EXPECT_TRUE(stated >= before && stated <= std::time(nullptr))
        << (unusable ? unusable : "unset");
  }
}

}  // namespace
}  // namespace brannock
