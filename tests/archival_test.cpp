#include "archival.h"

#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <lcms2.h>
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

// SOURCE_DATE_EPOCH for one scope, as it was afterwards.
class SourceDateEpoch {
 public:
  explicit SourceDateEpoch(const char* value) {
    if (const char* old = getenv("SOURCE_DATE_EPOCH")) old_ = old;
    if (value)
      setenv("SOURCE_DATE_EPOCH", value, 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }
  ~SourceDateEpoch() {
    if (old_)
      setenv("SOURCE_DATE_EPOCH", old_->c_str(), 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  std::optional<std::string> old_;
};

void CountError(HPDF_STATUS, HPDF_STATUS, void* errors) { ++*static_cast<int*>(errors); }

// Image data that a stream gives only between its image's before- and after-write calls, as
// the assembly streams pictures from their files while the document is saved.
struct StreamedData {
  std::string bytes;
  size_t position = 0;
  bool open = false;
};

StreamedData& DataOf(HPDF_Stream stream) { return *static_cast<StreamedData*>(stream->attr); }

HPDF_STATUS ReadStreamed(HPDF_Stream stream, HPDF_BYTE* out, HPDF_UINT* size) {
  StreamedData& data = DataOf(stream);
  const size_t got = data.open ? std::min<size_t>(*size, data.bytes.size() - data.position) : 0;
  std::memcpy(out, data.bytes.data() + data.position, got);
  data.position += got;
  const bool end = got < *size;
  *size = static_cast<HPDF_UINT>(got);
  return end ? HPDF_STREAM_EOF : HPDF_OK;
}

HPDF_STATUS SeekStreamed(HPDF_Stream stream, HPDF_INT position, HPDF_WhenceMode mode) {
  StreamedData& data = DataOf(stream);
  const size_t base = mode == HPDF_SEEK_CUR   ? data.position
                      : mode == HPDF_SEEK_END ? data.bytes.size()
                                              : 0;
  data.position = std::min(data.bytes.size(), base + position);
  return HPDF_OK;
}

HPDF_INT32 TellStreamed(HPDF_Stream stream) {
  return static_cast<HPDF_INT32>(DataOf(stream).position);
}

HPDF_UINT32 SizeOfStreamed(HPDF_Stream stream) {
  return static_cast<HPDF_UINT32>(DataOf(stream).bytes.size());
}

HPDF_STATUS OpenStreamed(HPDF_Dict image) {
  DataOf(image->stream) = {DataOf(image->stream).bytes, 0, true};
  return HPDF_OK;
}

HPDF_STATUS CloseStreamed(HPDF_Dict image) {
  DataOf(image->stream) = {DataOf(image->stream).bytes, 0, false};
  return HPDF_OK;
}

std::vector<uint8_t> Version2(std::vector<uint8_t> profile) {
  cmsHPROFILE opened = cmsOpenProfileFromMem(profile.data(), profile.size());
  cmsSetProfileVersion(opened, 2.1);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(opened, nullptr, &size);
  profile.resize(size);
  cmsSaveProfileToMem(opened, profile.data(), &size);
  cmsCloseProfile(opened);
  return profile;
}

std::vector<uint8_t> Samples(size_t count, int seed) {
  std::vector<uint8_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 29 + seed * 71);
  return samples;
}

std::vector<uint8_t> StreamedSamples(int seed) { return Samples(24 * 24 * 3, seed); }

// A document with a page for each kind of image the assembly embeds, its colour spaces made
// the way the assembly makes them through the object interface, and a text layer as the
// searchable pages write it.
class PageMaker {
 public:
  PageMaker() : doc_(HPDF_New(CountError, &errors_), HPDF_Free), archival_(doc_.get()) {
    HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
    HPDF_SetInfoAttr(doc_.get(), HPDF_INFO_PRODUCER, "brannock.dev 2.0");
  }
  HPDF_Doc doc() { return doc_.get(); }
  ArchivalDocument& archival() { return archival_; }
  int errors() const { return errors_; }

  HPDF_Image Raw(int components, int seed) {
    const HPDF_ColorSpace space = components == 1   ? HPDF_CS_DEVICE_GRAY
                                  : components == 3 ? HPDF_CS_DEVICE_RGB
                                                    : HPDF_CS_DEVICE_CMYK;
    const std::vector<uint8_t> samples = Samples(size_t{kSide} * kSide * components, seed);
    return HPDF_LoadRawImageFromMem(doc(), samples.data(), kSide, kSide, space, 8);
  }

  // [/ICCBased stream] for a profile the archival document allows, one stream per profile.
  HPDF_Array IccSpace(const std::vector<uint8_t>& profile, int components) {
    const std::vector<uint8_t> allowed = archival_.AllowedProfile(profile);
    EXPECT_FALSE(allowed.empty());
    HPDF_Dict& stream = profileStreams_[allowed];
    if (!stream) {
      stream = HPDF_DictStream_New(doc()->mmgr, doc()->xref);
      stream->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
      HPDF_Dict_AddNumber(stream, "N", components);
      HPDF_Dict_AddName(stream, "Alternate",
                        components == 1   ? "DeviceGray"
                        : components == 3 ? "DeviceRGB"
                                          : "DeviceCMYK");
      HPDF_Stream_Write(stream->stream, allowed.data(), static_cast<HPDF_UINT>(allowed.size()));
    }
    HPDF_Array space = HPDF_Array_New(doc()->mmgr);
    HPDF_Array_AddName(space, "ICCBased");
    HPDF_Array_Add(space, stream);
    return space;
  }

  HPDF_Image Profiled(HPDF_Image image, const std::vector<uint8_t>& profile, int components) {
    HPDF_Dict_Add(image, "ColorSpace", IccSpace(profile, components));
    return image;
  }

  // A palette image: 8-bit indices into `entries` colours, over DeviceRGB or a profile.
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
    const std::vector<uint8_t> palette = Samples(size_t(entries) * 3, 9);
    HPDF_Array_Add(space, HPDF_Binary_New(doc()->mmgr, const_cast<uint8_t*>(palette.data()),
                                          static_cast<HPDF_UINT>(palette.size())));
    return image;
  }

  // Adobe's inverted CMYK, as kept JPEGs from Photoshop carry it.
  HPDF_Image Inverted(HPDF_Image image) {
    HPDF_Array decode = HPDF_Array_New(doc()->mmgr);
    HPDF_Dict_Add(image, "Decode", decode);
    for (int i = 0; i < 4; ++i) {
      HPDF_Array_AddNumber(decode, 1);
      HPDF_Array_AddNumber(decode, 0);
    }
    return image;
  }

  // An RGB image whose samples are read while the document is saved.
  HPDF_Image Streamed(int seed) {
    streamed_.push_back(std::make_unique<StreamedData>());
    const std::vector<uint8_t> samples = StreamedSamples(seed);
    streamed_.back()->bytes.assign(samples.begin(), samples.end());
    HPDF_Dict image = HPDF_DictStream_New(doc()->mmgr, doc()->xref);
    HPDF_Stream_Free(image->stream);
    image->stream = HPDF_CallbackReader_New(doc()->mmgr, ReadStreamed, SeekStreamed, TellStreamed,
                                            SizeOfStreamed, streamed_.back().get());
    image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    image->before_write_fn = OpenStreamed;
    image->after_write_fn = CloseStreamed;
    HPDF_Dict_AddName(image, "Type", "XObject");
    HPDF_Dict_AddName(image, "Subtype", "Image");
    HPDF_Dict_AddName(image, "ColorSpace", "DeviceRGB");
    HPDF_Dict_AddNumber(image, "Width", kSide);
    HPDF_Dict_AddNumber(image, "Height", kSide);
    HPDF_Dict_AddNumber(image, "BitsPerComponent", 8);
    return image;
  }

  HPDF_Image Jpeg(testing::JpegColour colour, int channels) {
    const std::string jpeg =
        MakeJpeg(kSide, kSide, colour, Samples(size_t{kSide} * kSide * channels, channels), 90);
    return HPDF_LoadJpegImageFromMem(doc(), reinterpret_cast<const HPDF_BYTE*>(jpeg.data()),
                                     static_cast<HPDF_UINT>(jpeg.size()));
  }

  // A page showing `image`, with `text` over it in invisible DejaVu Sans when not empty.
  void AddPage(HPDF_Image image, const std::string& text = {}) {
    ASSERT_NE(image, nullptr);
    HPDF_Page page = HPDF_AddPage(doc());
    HPDF_Page_SetWidth(page, 200);
    HPDF_Page_SetHeight(page, 200);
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
  static constexpr int kSide = 24;
  int errors_ = 0;
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc_;
  ArchivalDocument archival_;
  HPDF_Font font_ = nullptr;
  std::map<std::vector<uint8_t>, HPDF_Dict> profileStreams_;
  std::vector<std::unique_ptr<StreamedData>> streamed_;
};

// Every kind of page the assembly makes, finished as an archival document.
void MakeEveryKindOfPage(PageMaker& maker, const std::string& text, int streamedSeed = 1) {
  using testing::JpegColour;
  const std::vector<uint8_t> printer = testing::PrinterCmykProfile();
  maker.AddPage(maker.Streamed(streamedSeed));
  maker.AddPage(maker.Raw(1, 1), text);
  maker.AddPage(maker.Raw(3, 2), text);
  maker.AddPage(maker.Palette(7, {}));
  maker.AddPage(maker.Palette(16, MakeProfile(TestProfile::kDisplayP3)));
  maker.AddPage(maker.Profiled(maker.Raw(3, 3), Version2(MakeProfile(TestProfile::kAdobeRgb)), 3));
  maker.AddPage(maker.Profiled(maker.Raw(3, 4), MakeProfile(TestProfile::kDisplayP3), 3));
  maker.AddPage(maker.Profiled(maker.Raw(1, 6), MakeProfile(TestProfile::kGrey22), 1));
  maker.AddPage(maker.Inverted(maker.Profiled(maker.Raw(4, 7), printer, 4)));
  maker.AddPage(maker.Jpeg(JpegColour::kRgb, 3), text);
  maker.AddPage(maker.Jpeg(JpegColour::kGrey, 1));
  maker.AddPage(maker.Inverted(maker.Profiled(maker.Jpeg(JpegColour::kCmyk, 4), printer, 4)));
}

// What the document information and the XMP metadata of a written PDF say.
struct Metadata {
  std::map<std::string, std::string> info;  // UTF-8
  std::string xmp;
  std::string metadataSubtype;
  bool metadataFiltered = true;
  std::vector<std::string> ids;
  std::string outputIntentProfile;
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
    read.metadataFiltered = dict.hasKey("/Filter");
    auto data = metadata.getStreamData(qpdf_dl_all);
    read.xmp.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
  if (intents.isArray() && intents.getArrayNItems() == 1) {
    auto data = intents.getArrayItem(0).getKey("/DestOutputProfile").getStreamData(qpdf_dl_all);
    read.outputIntentProfile.assign(reinterpret_cast<const char*>(data->getBuffer()),
                                    data->getSize());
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
  MakeEveryKindOfPage(maker, "Rechnung Nr. 17 für Müller");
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
  EXPECT_FALSE(read.metadataFiltered);
  ASSERT_EQ(read.ids.size(), 2u);
  EXPECT_EQ(read.ids[0].size(), 16u);
  EXPECT_EQ(read.ids[0], read.ids[1]);
  // Version 2.1, sRGB's colorants.
  ASSERT_GE(read.outputIntentProfile.size(), 128u);
  EXPECT_EQ(read.outputIntentProfile.substr(8, 2), std::string("\x02\x10", 2));
  EXPECT_EQ(read.outputIntentProfile.substr(12, 8), "mntrRGB ");

  // DejaVu Sans: "H" is 1493 of 2048 units tall. The subset has the text's characters only.
  EXPECT_EQ(read.capHeights, std::vector<int>{729});
  ASSERT_EQ(read.cidSets.size(), 1u);
  for (const unsigned cid : {0u, unsigned{'R'}, unsigned{'M'}, 0xFCu, unsigned{'7'}})
    EXPECT_TRUE(HasCid(read.cidSets[0], cid)) << cid;
  for (const unsigned cid : {unsigned{'X'}, unsigned{'H'}, 0xE4u})
    EXPECT_FALSE(HasCid(read.cidSets[0], cid)) << cid;

  // The hash read the streamed picture; the save still wrote all of it.
  const testing::PdfReport report = testing::ReadPdf(path);
  ASSERT_EQ(report.pages.size(), 12u);
  const std::vector<uint8_t> streamed = StreamedSamples(1);
  EXPECT_EQ(report.pages[0].image.samples, std::string(streamed.begin(), streamed.end()));

  const testing::PreflightVerdict verdict = testing::RunPdfaPreflight(path, dir.path());
  if (!verdict.ran) GTEST_SKIP() << "no Java with PDFBox's preflight";
  EXPECT_TRUE(verdict.valid) << verdict.output;

  // The same pages unfinished: the validator's verdict is its own, not a default.
  PageMaker ordinary;
  MakeEveryKindOfPage(ordinary, "Rechnung");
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
  const auto make = [&](const std::string& name, int streamedSeed) {
    PageMaker maker;
    MakeEveryKindOfPage(maker, "Seite eins", streamedSeed);
    EXPECT_TRUE(maker.archival().Finish("Scan"));
    EXPECT_TRUE(maker.Save(dir / name));
    return testing::ReadFile(dir / name);
  };
  SourceDateEpoch epoch("1700000000");
  const std::string first = make("first.pdf", 1);
  EXPECT_EQ(first, make("second.pdf", 1));
  // The ID follows the content, down to the pixels of a picture read only while saving.
  make("third.pdf", 2);
  EXPECT_NE(ReadMetadata(dir / "first.pdf").ids, ReadMetadata(dir / "third.pdf").ids);
}

TEST(ArchivalDocument, AllowedProfileKeepsVersion2AndRewritesLaterOnesWithTheSameColours) {
  PageMaker maker;
  ArchivalDocument& archival = maker.archival();
  const std::vector<uint8_t> printer = testing::PrinterCmykProfile();
  EXPECT_EQ(archival.AllowedProfile(printer), printer);
  const std::vector<uint8_t> adobe2 = Version2(MakeProfile(TestProfile::kAdobeRgb));
  EXPECT_EQ(archival.AllowedProfile(adobe2), adobe2);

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
  EXPECT_EQ(maker.errors(), 0);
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
