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

#include "pdf_assembly.h"
#include "picture_makers.h"
#include "test_support.h"

namespace brannock {
namespace {

using testing::MakeJpeg;
using testing::MakeProfile;
using testing::TempDir;
using testing::TestProfile;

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

// A folder with a page of each kind the assembly writes differently: a scanned letter
// (grey, with words to read), RGB with a version 4 profile, a palette, transparency, a grey
// profile, and JPEGs kept as they stand (RGB, and CMYK under its printer's profile). The
// pages' paths, in order; `seed` changes the RGB page's pixels.
std::vector<std::string> WriteEveryKindOfPage(const TempDir& dir, int seed) {
  using testing::JpegColour;
  using testing::PngSpec;
  // Made once: Little CMS stamps the time of making into a profile.
  static const std::vector<uint8_t> p3 = MakeProfile(TestProfile::kDisplayP3);
  static const std::vector<uint8_t> grey22 = MakeProfile(TestProfile::kGrey22);
  std::vector<std::string> pages;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    testing::WriteFile(dir / name, bytes);
    pages.push_back(dir / name);
  };
  pages.push_back(testing::MakeTextPicture(dir, {"Rechnung 17 Invoice"}));
  PngSpec rgb;
  rgb.width = rgb.height = kSide;
  rgb.samples = Samples(size_t{kSide} * kSide * 3, seed);
  rgb.profile = p3;
  add("p3.png", testing::MakePng(rgb));
  PngSpec palette = rgb;
  palette.colourType = 3;
  palette.palette = {0, 0, 0, 200, 30, 30, 30, 200, 30, 250, 250, 250};
  palette.samples.clear();
  palette.profile.clear();
  add("palette.png", testing::MakePng(palette));
  PngSpec alpha = palette;
  alpha.colourType = 6;
  alpha.palette.clear();
  add("alpha.png", testing::MakePng(alpha));
  PngSpec grey = alpha;
  grey.colourType = 0;
  grey.profile = grey22;
  add("grey.png", testing::MakePng(grey));
  add("photo.jpg", MakeJpeg(kSide, kSide, JpegColour::kRgb, Samples(kSide * kSide * 3, 5)));
  add("cmyk.jpg", testing::InsertAfterSoi(
                      MakeJpeg(kSide, kSide, JpegColour::kCmyk, Samples(kSide * kSide * 3, 6)),
                      testing::IccSegments(testing::PrinterCmykProfile(), 3)));
  return pages;
}

ConversionChoices Archival() {
  ConversionChoices choices;
  choices.jpegs = JpegHandling::kKeep;
  choices.textLanguages = "eng";
  choices.archival = true;
  return choices;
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
  const std::vector<std::string> pages = WriteEveryKindOfPage(dir, 1);
  // A file name is anything but '/' and NUL: markup, a control character, broken UTF-8.
  const std::string path = dir / "Brief an M\xC3\xBCller & S\xC3\xB6hne <2024>\x01\xFF.pdf";
  ASSERT_TRUE(WriteImagesToPdf(pages, path, nullptr, Archival()));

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

  // The text layer's font says its cap height and which characters its subset holds.
  ASSERT_EQ(read.capHeights.size(), 1u);
  EXPECT_GT(read.capHeights[0], 0);
  ASSERT_EQ(read.cidSets.size(), 1u);
  for (const unsigned cid : {unsigned{'R'}, unsigned{'I'}, unsigned{'7'}})
    EXPECT_TRUE(HasCid(read.cidSets[0], cid)) << cid;
  EXPECT_FALSE(HasCid(read.cidSets[0], unsigned{'X'}));

  // The hash read the streamed pictures; the save still wrote all of them. The picture with
  // a version 4 profile keeps its pixels under a version 2 rewrite of the profile.
  const testing::PdfReport report = testing::ReadPdf(path);
  ASSERT_EQ(report.pages.size(), pages.size());
  const std::vector<uint8_t> rgb = Samples(size_t{kSide} * kSide * 3, 1);
  EXPECT_EQ(report.pages[1].image.samples, std::string(rgb.begin(), rgb.end()));
  EXPECT_EQ(report.pages[1].image.profile[8], 2);
  EXPECT_EQ(report.pages[6].image.filter, "/DCTDecode");

  // Java takes no file name that is not UTF-8.
  testing::WriteFile(dir / "checked.pdf", testing::ReadFile(path));
  const testing::PreflightVerdict verdict = testing::RunPdfaPreflight(dir / "checked.pdf", dir.path());
  if (!verdict.ran) GTEST_SKIP() << "no Java with PDFBox's preflight";
  EXPECT_TRUE(verdict.valid) << verdict.output;

  // The same pages without -a: the validator's verdict is its own, not a default.
  ConversionChoices ordinary = Archival();
  ordinary.archival = false;
  ASSERT_TRUE(WriteImagesToPdf(pages, dir / "ordinary.pdf", nullptr, ordinary));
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
  SourceDateEpoch epoch("1700000000");
  // The title comes from the output's name, so every run writes the same file.
  const auto make = [&](int seed) {
    EXPECT_TRUE(
        WriteImagesToPdf(WriteEveryKindOfPage(dir, seed), dir / "scan.pdf", nullptr, Archival()));
    return testing::ReadFile(dir / "scan.pdf");
  };
  const std::string first = make(1);
  const std::vector<std::string> firstIds = ReadMetadata(dir / "scan.pdf").ids;
  EXPECT_TRUE(first == make(1)) << "two runs differ";
  // The ID follows the content, down to the pixels of a picture read only while saving.
  make(2);
  EXPECT_NE(ReadMetadata(dir / "scan.pdf").ids, firstIds);
}

TEST(ArchivalDocument, AllowedProfileKeepsVersion2AndRewritesLaterOnesWithTheSameColours) {
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc(HPDF_New(nullptr, nullptr), HPDF_Free);
  ArchivalDocument archival(doc.get());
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
