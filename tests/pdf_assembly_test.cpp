/*
 * Tests for WriteImagesToPdf. Each test builds PNG or JPEG inputs in a TempDir with the testing
 * helpers and calls WriteImagesToPdf, sometimes with a Recorder observer and ConversionChoices. It
 * then parses the output with ReadPdf and compares page boxes, six-number placements, image
 * dictionaries and raw samples against values worked out by hand. The KeptJpeg group writes each
 * JPEG twice, once kept as coded data and once decoded through a PNG. It then compares the two
 * renderings pixel by pixel. Some tests change process-wide state: the file size limit, SIGXFSZ
 * handling, and the PDF byte cap set through SetMaxPdfBytesForTesting.
 */
#include "pdf_assembly.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "image_file.h"
#include "picture_makers.h"
#include "sample_images.h"
#include "test_support.h"

namespace brannock {
namespace {

using testing::FileExists;
using testing::MakePng;
using testing::PdfReport;
using testing::PngSpec;
using testing::ReadFile;
using testing::ReadPdf;
using testing::TempDir;
using testing::WriteFile;

// Records every hook as one line of text, so a test can compare the whole story.
class Recorder : public AssemblyObserver {
 public:
  int stopBefore = -1;  // ShouldContinue answers false before this input
  // Each hook appends one fixed phrase with its indexes, so a whole run can be compared with a
  // single vector equality and single steps can be looked up with Saw.
  std::vector<std::string> events;

  void OnStart() override { events.push_back("start"); }
  void OnCreateFailed() override { events.push_back("create failed"); }
  // asked_ counts every call, so the answer turns false on call number stopBefore, counted from 0.
  // With stopBefore 2 the first two calls get true and the third gets false. The default of -1
  // never equals a count that starts at 0.
  bool ShouldContinue() override { return asked_++ != stopBefore; }
  void OnInputStarting(int index, int count, const std::string&) override {
    events.push_back("input " + std::to_string(index) + "/" + std::to_string(count));
  }
  void OnLoadFailed(int index, const std::string&) override {
    events.push_back("load failed " + std::to_string(index));
  }
  void OnLoaded(int index, const std::string&) override {
    events.push_back("loaded " + std::to_string(index));
  }
  void OnPageAdding(int page) override { events.push_back("page " + std::to_string(page)); }
  void OnDrawing(int index, const std::string&) override {
    events.push_back("drawing " + std::to_string(index));
  }
  void OnDrawFailed(int index, const std::string&) override {
    events.push_back("draw failed " + std::to_string(index));
  }
  void OnSaved(const std::string&, bool ok) override {
    events.push_back(ok ? "saved" : "not saved");
  }
  void OnFinished() override { events.push_back("finished"); }
  // The code is printed as at least four upper-case hex digits and the detail in decimal, so error
  // 0x1017 with detail 2 becomes "error 1017/2", the form the tests search for.
  void OnLibraryError(uint32_t error, uint32_t detail) override {
    char text[48];
    snprintf(text, sizeof text, "error %04X/%u", error, detail);
    events.push_back(text);
  }
  // This checks only that an event occurred, anywhere in the list; order and repeats are ignored.
  bool Saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

 private:
  // This holds how many times ShouldContinue has been called so far; stopBefore is compared
  // against it.
  int asked_ = 0;
};

// The function returns the written path, so a call can sit directly inside an input list.
std::string WritePng(const TempDir& dir, const std::string& name, const PngSpec& recipe) {
  WriteFile(dir / name, MakePng(recipe));
  return dir / name;
}

// The other ConversionChoices fields keep their defaults. Without a size argument, the page size
// comes from the first picture.
ConversionChoices Choices(JpegHandling jpegs, PageSize size = PageSize::kFirstPicture) {
  ConversionChoices choices;
  choices.jpegs = jpegs;
  choices.pageSize = size;
  return choices;
}

// Only the dimensions are set. Everything else comes from PngSpec's defaults, which the first test
// shows come out as 8-bit /DeviceRGB.
PngSpec Rgb(uint32_t width, uint32_t height) {
  PngSpec recipe;
  recipe.width = width;
  recipe.height = height;
  return recipe;
}

// The first picture, 100 x 200, sets the page box for all three pages. The others are centred on
// it, and the last one is shrunk to fit.
TEST(WriteImagesToPdf, WorkedExampleGivesPagesPlacementOpenActionAndDocumentInfo) {
  TempDir dir;
  const std::vector<std::string> inputs = {WritePng(dir, "a.png", Rgb(100, 200)),
                                           WritePng(dir, "b.png", Rgb(50, 100)),
                                           WritePng(dir, "c.png", Rgb(120, 220))};
  Recorder recorder;
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", &recorder));

  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  ASSERT_TRUE(pdf.opened);
  EXPECT_EQ(pdf.version, "1.3");
  // The header is checked as raw bytes as well, so the version line must be exactly "%PDF-1.3"
  // followed by a single newline.
  EXPECT_EQ(ReadFile(dir / "out.pdf").substr(0, 9), "%PDF-1.3\n");
  ASSERT_EQ(pdf.pages.size(), 3u);
  // The third picture is larger than the page: it shrinks to fit, centred, instead of
  // losing its edges to the page box.
  const double expectedPlacement[3][6] = {
      {100, 0, 0, 200, 0, 0}, {50, 0, 0, 100, 25, 50}, {100, 0, 0, 183.333, 0, 8.3333}};
  // Placement reads as width, two zero turn terms, height, x, y. For b (50 x 100): x = (100 - 50)
  // / 2 = 25 and y = (200 - 100) / 2 = 50. For c (120 x 220): scale = min(100/120, 200/220) =
  // 0.8333, so it is 100 x 183.333 with y = (200 - 183.333) / 2 = 8.333.
  for (int i = 0; i < 3; ++i) {
    const auto& page = pdf.pages[i];
    EXPECT_EQ(std::vector<double>(page.mediaBox, page.mediaBox + 4),
              (std::vector<double>{0, 0, 100, 200}));
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(page.placement[k], expectedPlacement[i][k], 0.001) << "page " << i;
    EXPECT_TRUE(page.contentFlate);
    EXPECT_EQ(page.image.filter, "/FlateDecode");
    EXPECT_EQ(page.image.colourSpace, "/DeviceRGB");
    EXPECT_EQ(page.image.bits, 8);
    EXPECT_FALSE(page.image.masked);
  }
  // The second page's stream must decode to exactly the samples the PNG was made from, so an RGB
  // PNG passes through losslessly.
  const auto samples = testing::PatternSamples(Rgb(50, 100));
  EXPECT_EQ(pdf.pages[1].image.samples, std::string(samples.begin(), samples.end()));
  // The open action points at the last page, counted from 0, and shows it at 100% zoom from its
  // top-left corner.
  EXPECT_EQ(pdf.openActionPage, 2);
  EXPECT_EQ(pdf.openActionType, "/XYZ");
  EXPECT_EQ(pdf.openActionLeft, 0);
  EXPECT_EQ(pdf.openActionTop, 200);
  EXPECT_EQ(pdf.openActionZoom, 1);
  EXPECT_EQ(pdf.info, (std::map<std::string, std::string>{{"/Producer", "brannock.dev 2.0"}}));

  // Each input yields "input i/n" and "loaded i" (both 0-based), then "page k" (1-based) and
  // "drawing i". "saved" and "finished" come once, after the last input.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"start", "input 0/3", "loaded 0", "page 1", "drawing 0",
                                      "input 1/3", "loaded 1", "page 2", "drawing 1", "input 2/3",
                                      "loaded 2", "page 3", "drawing 2", "saved", "finished"}));
}

TEST(WriteImagesToPdf, CentringTruncatesTowardZeroAndNoPictureOverhangsItsPage) {
  TempDir dir;
  const std::vector<std::string> inputs = {WritePng(dir, "a.png", Rgb(100, 100)),
                                           WritePng(dir, "b.png", Rgb(51, 97)),
                                           WritePng(dir, "c.png", Rgb(103, 105))};
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", nullptr));
  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  ASSERT_EQ(pdf.pages.size(), 3u);
  // 51 x 97 on the 100 x 100 page: x = (100 - 51) / 2 = 24.5 becomes 24, and y = (100 - 97) / 2 =
  // 1.5 becomes 1, so the offsets are truncated and never rounded up.
  EXPECT_EQ(pdf.pages[1].placement[4], 24);
  EXPECT_EQ(pdf.pages[1].placement[5], 1);
  // 103 x 105 on a 100 x 100 page: scaled by 100/105, centred across.
  EXPECT_NEAR(pdf.pages[2].placement[0], 98.0952, 0.001);
  EXPECT_NEAR(pdf.pages[2].placement[3], 100, 0.001);
  // After scaling, the width is 103 x 100/105 = 98.0952, and x = (100 - 98.0952) / 2 = 0.9524 is
  // kept with its fraction rather than truncated to 0.
  EXPECT_NEAR(pdf.pages[2].placement[4], 0.9524, 0.001);
  EXPECT_NEAR(pdf.pages[2].placement[5], 0, 0.001);
}

TEST(WriteImagesToPdf, ColourSpacesBitsAndSamplesFollowThePng) {
  TempDir dir;
  // Even widths: the unused bits at the end of a 4-bit row are not the PNG's to keep.
  PngSpec grey = Rgb(10, 7);
  grey.colourType = 0;
  PngSpec grey4 = grey;
  grey4.bitDepth = 4;
  PngSpec palette = Rgb(10, 7);
  palette.colourType = 3;
  palette.bitDepth = 4;
  // These are fifteen bytes, five RGB entries, so the PDF's highest palette index (paletteHigh)
  // must be 4. At 4 bits a 10-pixel row is 40 bits, exactly 5 bytes.
  palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60};
  const std::vector<std::string> inputs = {WritePng(dir, "grey.png", grey),
                                           WritePng(dir, "grey4.png", grey4),
                                           WritePng(dir, "palette.png", palette)};
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", nullptr));
  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  ASSERT_EQ(pdf.pages.size(), 3u);
  EXPECT_EQ(pdf.pages[0].image.colourSpace, "/DeviceGray");
  EXPECT_EQ(pdf.pages[0].image.bits, 8);
  EXPECT_EQ(pdf.pages[1].image.colourSpace, "/DeviceGray");
  EXPECT_EQ(pdf.pages[1].image.bits, 4);
  EXPECT_EQ(pdf.pages[2].image.colourSpace, "/Indexed");
  EXPECT_EQ(pdf.pages[2].image.bits, 4);
  // This is the number of palette entries minus one, not the 16 entries that 4-bit indexes could
  // address.
  EXPECT_EQ(pdf.pages[2].image.paletteHigh, 4);
  EXPECT_EQ(pdf.pages[2].image.palette,
            std::string(palette.palette.begin(), palette.palette.end()));
  const auto samples = testing::PatternSamples(palette);
  EXPECT_EQ(pdf.pages[2].image.samples, std::string(samples.begin(), samples.end()));
}

// The function blends one 8-bit channel over white with rounding. For colour 4 at alpha 128: (512
// + 255 x 127 + 127) / 255 = 33024 / 255, which gives 129. Alpha 0 gives 255 and alpha 255 gives
// the colour itself.
uint8_t OverWhite(uint32_t colour, uint32_t alpha) {
  return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Each of these crashed or garbled the PDF library's own PNG loader; then their
// transparent pixels showed the colour stored under them.
TEST(WriteImagesToPdf, UnusualPngsArePlainOpaqueAndCompositedOverWhite) {
  TempDir dir;
  PngSpec rgbTrns = Rgb(6, 5);
  // tRNS for an RGB PNG holds one 16-bit key per channel, here red 1, green 1 << 8 | 2... read as
  // pairs: 0x0001, 0x0002, 0x0003, the colour (1, 2, 3).
  rgbTrns.trns = {0, 1, 0, 2, 0, 3};
  rgbTrns.samples = testing::PatternSamples(rgbTrns);
  // The comma operator makes these three stores one statement. Pixel 1's bytes (offsets 3 to 5)
  // are set to the key colour, so exactly one pixel is transparent.
  rgbTrns.samples[3] = 1, rgbTrns.samples[4] = 2, rgbTrns.samples[5] = 3;  // pixel 1 is the key
  PngSpec interlacedAlpha = Rgb(13, 11);
  interlacedAlpha.colourType = 6;
  interlacedAlpha.interlaced = true;
  PngSpec deepAlpha = Rgb(5, 4);
  deepAlpha.colourType = 6;
  deepAlpha.bitDepth = 16;
  PngSpec paletteTrns = Rgb(8, 3);
  paletteTrns.colourType = 3;
  paletteTrns.bitDepth = 4;
  paletteTrns.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Entry 0 becomes fully transparent and entry 1 half transparent. Entry 2 has no tRNS byte, so
  // it stays opaque.
  paletteTrns.trns = {0, 128};
  PngSpec greyAlpha = Rgb(4, 4);
  greyAlpha.colourType = 4;
  const std::vector<std::string> inputs = {WritePng(dir, "rgb-trns.png", rgbTrns),
                                           WritePng(dir, "interlaced-alpha.png", interlacedAlpha),
                                           WritePng(dir, "rgba16.png", deepAlpha),
                                           WritePng(dir, "palette-trns.png", paletteTrns),
                                           WritePng(dir, "grey-alpha.png", greyAlpha)};
  Recorder recorder;
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", &recorder));
  EXPECT_FALSE(recorder.Saw("load failed 0") || recorder.Saw("load failed 1") ||
               recorder.Saw("load failed 2") || recorder.Saw("load failed 3"));
  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  ASSERT_EQ(pdf.pages.size(), 5u);
  // None of the five pages has a mask: all transparency must be flattened into the colours
  // themselves.
  for (const auto& page : pdf.pages) EXPECT_FALSE(page.image.masked);

  // The key colour is white; every other pixel stands.
  std::string keyed(rgbTrns.samples.begin(), rgbTrns.samples.end());
  // Only the keyed pixel turns white. Every other pixel keeps its bytes even where they happen to
  // hold small values.
  keyed.replace(3, 3, "\xFF\xFF\xFF");
  EXPECT_EQ(pdf.pages[0].image.samples, keyed);

  const auto rgba = testing::PatternSamples(interlacedAlpha);
  std::string composited;
  // The expected stream drops the fourth byte of each RGBA pixel and blends the other three over
  // white. The reference samples are in plain row order, although the file is interlaced.
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      composited += static_cast<char>(OverWhite(rgba[i + c], rgba[i + 3]));
  EXPECT_EQ(pdf.pages[1].image.colourSpace, "/DeviceRGB");
  EXPECT_EQ(pdf.pages[1].image.samples, composited);

  // 16-bit RGBA: composited on 16 bits, then rounded to 8-bit DeviceRGB.
  const auto deep = testing::PatternSamples(deepAlpha);
  std::string high;
  for (size_t i = 0; i < deep.size(); i += 8) {
    // Each 16-bit value is read big-endian from two bytes, as PNG stores it.
    const uint64_t alpha = deep[i + 6] << 8 | deep[i + 7];
    for (int c = 0; c < 3; ++c) {
      const uint64_t value = deep[i + 2 * c] << 8 | deep[i + 2 * c + 1];
      // The inner division blends over 65535 white with rounding. Adding 128 and dividing by 257
      // then rounds that to 8 bits: 65535 gives 65663 / 257, which becomes 255.
      high += static_cast<char>(((value * alpha + 65535 * (65535 - alpha) + 32767) / 65535 + 128) /
                                257);
    }
  }
  EXPECT_EQ(pdf.pages[2].image.bits, 8);
  EXPECT_EQ(pdf.pages[2].image.colourSpace, "/DeviceRGB");
  EXPECT_EQ(pdf.pages[2].image.samples, high);

  // A palette stays a palette, its entries composited.
  const auto indexes = testing::PatternSamples(paletteTrns);
  EXPECT_EQ(pdf.pages[3].image.colourSpace, "/Indexed");
  EXPECT_EQ(pdf.pages[3].image.bits, 4);
  EXPECT_EQ(pdf.pages[3].image.samples, std::string(indexes.begin(), indexes.end()));
  // Entry 0 (alpha 0) turns white, entry 1 (alpha 128) is blended, and entry 2, with no tRNS byte,
  // keeps 7, 8, 9.
  const std::string entries = {char(255),
                               char(255),
                               char(255),
                               char(OverWhite(4, 128)),
                               char(OverWhite(5, 128)),
                               char(OverWhite(6, 128)),
                               7,
                               8,
                               9};
  EXPECT_EQ(pdf.pages[3].image.palette, entries);

  EXPECT_EQ(pdf.pages[4].image.colourSpace, "/DeviceGray");
  const auto greys = testing::PatternSamples(greyAlpha);
  std::string grey;
  // Grey-alpha pixels are two bytes each: grey, then alpha. The expected grey is the blend of the
  // first over white.
  for (size_t i = 0; i < greys.size(); i += 2)
    grey += static_cast<char>(OverWhite(greys[i], greys[i + 1]));
  EXPECT_EQ(pdf.pages[4].image.samples, grey);
}

// Profiles were dropped, and a 16-bit PNG with an iCCP chunk lost its page.
TEST(WriteImagesToPdf, ProfilesBecomeOneIccBasedStreamEach) {
  TempDir dir;
  const auto p3 = testing::MakeProfile(testing::TestProfile::kDisplayP3);
  const auto adobe = testing::MakeProfile(testing::TestProfile::kAdobeRgb);
  const auto grey22 = testing::MakeProfile(testing::TestProfile::kGrey22);
  PngSpec photo = Rgb(6, 4);
  photo.profile = p3;
  PngSpec deep = photo;
  deep.bitDepth = 16;
  PngSpec palette = Rgb(4, 4);
  palette.colourType = 3;
  palette.palette = {1, 2, 3, 200, 100, 50};
  palette.profile = adobe;
  PngSpec grey = Rgb(4, 4);
  grey.colourType = 0;
  grey.profile = grey22;
  PngSpec scanner = grey;
  scanner.profile = p3;  // an RGB profile on a grey picture
  PngSpec plain = Rgb(4, 4);
  // The same profile, made at another time by another program: one stream still.
  PngSpec restamped = photo;
  // Five bytes are changed and the profile must still be written only once. Pages 0, 1 and 5 must
  // share one profile object.
  for (size_t at : {25u, 30u, 81u, 90u, 99u}) restamped.profile[at] ^= 0x5A;
  const std::vector<std::string> inputs = {
      WritePng(dir, "a.png", photo),         WritePng(dir, "deep.png", deep),
      WritePng(dir, "palette.png", palette), WritePng(dir, "grey.png", grey),
      WritePng(dir, "scanner.png", scanner), WritePng(dir, "b.png", restamped),
      WritePng(dir, "plain.png", plain)};
  Recorder recorder;
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", &recorder));
  // An outside structural check is run as well, beyond what ReadPdf parses.
  EXPECT_TRUE(testing::QpdfCheckPasses(dir / "out.pdf"));
  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  ASSERT_EQ(pdf.pages.size(), 7u);
  const std::string p3Bytes(p3.begin(), p3.end());
  // The P3-tagged pages, whether 8-bit, 16-bit or restamped, must all name the same
  // three-component ICCBased stream, with /DeviceRGB as its alternate.
  for (size_t page : {0u, 1u, 5u}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(pdf.pages[page].image.colourSpace, "/ICCBased");
    EXPECT_EQ(pdf.pages[page].image.profile, p3Bytes);
    EXPECT_EQ(pdf.pages[page].image.profileComponents, 3);
    EXPECT_EQ(pdf.pages[page].image.alternate, "/DeviceRGB");
    EXPECT_EQ(pdf.pages[page].image.profileObject, pdf.pages[0].image.profileObject);
  }
  const auto samples = testing::PatternSamples(photo);
  // The restamped page's samples are still the photo's own, so only the profile bytes differed.
  EXPECT_EQ(pdf.pages[5].image.samples, std::string(samples.begin(), samples.end()));
  // A palette PNG keeps /Indexed, and its base space, rather than the image itself, carries the
  // Adobe RGB profile.
  EXPECT_EQ(pdf.pages[2].image.colourSpace, "/Indexed");
  EXPECT_EQ(pdf.pages[2].image.baseSpace, "/ICCBased");
  EXPECT_EQ(pdf.pages[2].image.profile, std::string(adobe.begin(), adobe.end()));
  EXPECT_EQ(pdf.pages[3].image.colourSpace, "/ICCBased");
  EXPECT_EQ(pdf.pages[3].image.profileComponents, 1);
  EXPECT_EQ(pdf.pages[3].image.alternate, "/DeviceGray");
  // An RGB profile cannot describe a grey picture, so the page falls back to /DeviceGray with
  // unchanged samples.
  EXPECT_EQ(pdf.pages[4].image.colourSpace, "/DeviceGray");
  const auto greySamples = testing::PatternSamples(scanner);
  EXPECT_EQ(pdf.pages[4].image.samples, std::string(greySamples.begin(), greySamples.end()));
  // A PNG without a profile still gets plain /DeviceRGB, even though other pages carry profiles.
  EXPECT_EQ(pdf.pages[6].image.colourSpace, "/DeviceRGB");
}

// Damaged PNGs made the PDF library's loader abort the whole process.
TEST(WriteImagesToPdf, DamagedPngsAreRefusedAndTheRestIsWritten) {
  TempDir dir;
  const std::string good = MakePng(Rgb(40, 30));
  std::string flipped = good;
  // This is six bytes into the IDAT chunk's data, past the chunk type. One bit of the compressed
  // stream is flipped, leaving the chunk's structure intact.
  const size_t data = flipped.find("IDAT") + 10;
  flipped[data] = static_cast<char>(flipped[data] ^ 0x40);
  WriteFile(dir / "good.png", good);
  WriteFile(dir / "flipped.png", flipped);
  WriteFile(dir / "truncated.png", good.substr(0, good.size() / 2));
  // Only the header claims 100000 x 100000. The loader must refuse it, not try to allocate for it.
  WriteFile(dir / "huge.png", testing::MakeHugeHeaderPng(100000, 100000));
  WriteFile(dir / "jpeg.png", std::string("\xFF\xD8\xFF\xE0 not really", 15));
  // The empty path and the missing file have to fail alongside the damaged files, and good.png
  // appears at both ends so that pages are made on either side of the failures.
  const std::vector<std::string> inputs = {
      dir / "good.png",    dir / "flipped.png", dir / "truncated.png", dir / "huge.png", "",
      dir / "missing.png", dir / "jpeg.png",    dir / "good.png"};
  Recorder recorder;
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", &recorder));
  // Indexes 1 to 6 are every input except the two copies of good.png.
  for (int i : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(recorder.Saw("load failed " + std::to_string(i)));
  EXPECT_TRUE(recorder.Saw("error 1043/0"));
  EXPECT_TRUE(recorder.Saw("error 103B/0"));
  EXPECT_TRUE(recorder.Saw("error 1017/2"));  // ENOENT, from the library
  // Only the two good.png entries become pages.
  EXPECT_EQ(ReadPdf(dir / "out.pdf").pages.size(), 2u);
}

TEST(WriteImagesToPdf, FirstImageTooSmallOrLargeForAPageLeavesTheSizeToTheNext) {
  TempDir dir;
  // Inputs 0 and 1 are refused as first pictures. The first one that loads, 30 x 20, sets the page
  // size, and the later tiny and wide pictures of the same kinds are then accepted as pages.
  const std::vector<std::string> inputs = {
      WritePng(dir, "tiny.png", Rgb(2, 50)), WritePng(dir, "wide.png", Rgb(14401, 3)),
      WritePng(dir, "first.png", Rgb(30, 20)), WritePng(dir, "later-tiny.png", Rgb(2, 2)),
      WritePng(dir, "later-wide.png", Rgb(14401, 3))};
  Recorder recorder;
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", &recorder));
  EXPECT_TRUE(recorder.Saw("load failed 0"));
  EXPECT_TRUE(recorder.Saw("load failed 1"));
  EXPECT_TRUE(recorder.Saw("error 1054/0"));
  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  // There are three pages: first.png, later-tiny.png and later-wide.png.
  ASSERT_EQ(pdf.pages.size(), 3u);
  for (const auto& page : pdf.pages) {
    EXPECT_EQ(page.mediaBox[2], 30);
    EXPECT_EQ(page.mediaBox[3], 20);
  }
  // 14401 x 3 is scaled down to the page's 30-point width, so it starts at x = 0.
  EXPECT_NEAR(pdf.pages[2].placement[0], 30, 0.001);
  EXPECT_NEAR(pdf.pages[2].placement[4], 0, 0.001);
}

// The chosen page size holds for PNG pages and kept JPEG pages alike, each at its own
// resolution as it stands upright; nothing is ever enlarged or cut off.
TEST(WriteImagesToPdf, PageSizesFollowTheChoiceForEveryKindOfPage) {
  TempDir dir;
  PngSpec scan = Rgb(600, 300);
  scan.physX = scan.physY = 11811;  // 300 dpi
  // The JPEG is stored 100 x 50, and its EXIF orientation 6 makes it stand 50 x 100.
  const std::string photo = testing::InsertAfterSoi(
      testing::MakeJpeg(100, 50, testing::JpegColour::kRgb, std::vector<uint8_t>(100 * 50 * 3, 70)),
      testing::ExifResolutionSegment(6, 200, 100, 2));  // upright 50 x 100 at 100 x 200 dpi
  WriteFile(dir / "b.jpg", photo);
  const std::vector<std::string> inputs = {WritePng(dir, "a.png", scan), dir / "b.jpg",
                                           WritePng(dir, "c.png", Rgb(3000, 2000))};
  // pages holds each page's width and height, and placements holds the six-number placement. Under
  // kFirstPicture every page is 600 x 300. The JPEG's turned matrix covers x from 275 to 325 and y
  // from 200 - 100 to 200, that is (300 - 100) / 2 + 100. c.png is scaled by min(600/3000,
  // 300/2000) = 0.15 to 450 x 300 at x = 75.
  const struct {
    PageSize size;
    double pages[3][2];
    double placements[3][6];
  } cases[] = {
      {PageSize::kFirstPicture,
       {{600, 300}, {600, 300}, {600, 300}},
       {{600, 0, 0, 300, 0, 0}, {0, -100, 50, 0, 275, 200}, {450, 0, 0, 300, 75, 0}}},
      {PageSize::kPicture,
       {{144, 72}, {36, 36}, {3000, 2000}},
       {{144, 0, 0, 72, 0, 0}, {0, -36, 36, 0, 0, 36}, {3000, 0, 0, 2000, 0, 0}}},
      {PageSize::kLetter,
       {{792, 612}, {612, 792}, {792, 612}},
       {{144, 0, 0, 72, 324, 270}, {0, -36, 36, 0, 288, 414}, {792, 0, 0, 528, 0, 42}}},
  };
  // Under kPicture the scan is 600 / 300 x 72 = 144 by 72 points, and the JPEG is 50 / 100 x 72 =
  // 36 by 100 / 200 x 72 = 36. Under kLetter, a wider picture gets 792 x 612 and a taller one 612
  // x 792. For example, c.png scales by 792/3000 = 0.264 to 792 x 528 with y = (612 - 528) / 2 =
  // 42.
  for (const auto& c : cases) {
    SCOPED_TRACE(PageSizeWord(c.size));
    // Every case writes over the same out.pdf from the same inputs, so each report reflects only
    // the current page size.
    ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", nullptr,
                                 Choices(JpegHandling::kKeep, c.size)));
    const PdfReport pdf = ReadPdf(dir / "out.pdf");
    ASSERT_EQ(pdf.pages.size(), 3u);
    // The JPEG's coded data is kept (DCTDecode) under every page size, not only under the default.
    EXPECT_EQ(pdf.pages[1].image.filter, "/DCTDecode");
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(pdf.pages[i].mediaBox[2], c.pages[i][0], 0.01) << "page " << i;
      EXPECT_NEAR(pdf.pages[i].mediaBox[3], c.pages[i][1], 0.01) << "page " << i;
      for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(pdf.pages[i].placement[k], c.placements[i][k], 0.01) << "page " << i;
    }
    // In each case the open action's top equals the height of the third page.
    EXPECT_NEAR(pdf.openActionTop, c.pages[2][1], 0.01);
  }
}

TEST(WriteImagesToPdf, NoPageMeansNoFileAndAnExistingOneStaysUntouched) {
  TempDir dir;
  WriteFile(dir / "out.pdf", "old content");
  Recorder empty;
  // An empty input list is not an error case for the observer: it still sees start and finished,
  // with "not saved" between them and no input events.
  EXPECT_FALSE(WriteImagesToPdf({}, dir / "out.pdf", &empty));
  EXPECT_EQ(empty.events, (std::vector<std::string>{"start", "not saved", "finished"}));

  Recorder stopped;
  // With stopBefore 0 the very first question gets false, so no input is started and nothing is
  // saved.
  stopped.stopBefore = 0;
  EXPECT_FALSE(WriteImagesToPdf({WritePng(dir, "a.png", Rgb(5, 5))}, dir / "out.pdf", &stopped));
  EXPECT_EQ(stopped.events, (std::vector<std::string>{"start", "not saved", "finished"}));

  // When every input fails there is no page, and no file may appear at the target.
  EXPECT_FALSE(WriteImagesToPdf({dir / "missing.png"}, dir / "new.pdf", nullptr));
  EXPECT_FALSE(FileExists(dir / "new.pdf"));
  EXPECT_EQ(ReadFile(dir / "out.pdf"), "old content");
  // Only out.pdf and a.png are in the folder, so no failed run left a temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(WriteImagesToPdf, StopBeforeInputKeepsThePagesMade) {
  TempDir dir;
  const std::vector<std::string> inputs = {WritePng(dir, "a.png", Rgb(10, 20)),
                                           WritePng(dir, "b.png", Rgb(8, 16)),
                                           WritePng(dir, "c.png", Rgb(10, 20))};
  Recorder recorder;
  recorder.stopBefore = 2;
  // The third ShouldContinue call answers false, so a and b become pages and the run still saves.
  ASSERT_TRUE(WriteImagesToPdf(inputs, dir / "out.pdf", &recorder));
  EXPECT_FALSE(recorder.Saw("input 2/3"));
  const PdfReport pdf = ReadPdf(dir / "out.pdf");
  ASSERT_EQ(pdf.pages.size(), 2u);
  EXPECT_EQ(pdf.openActionPage, 1);
  // The open action goes to the second page, index 1. Its top is 16, the second picture's height,
  // while that page's box keeps the first picture's 20.
  EXPECT_EQ(pdf.openActionTop, 16);
  EXPECT_EQ(pdf.pages[1].mediaBox[3], 20);
}

TEST(WriteImagesToPdf, FailedSaveLeavesNoPartialFileAndTheOldOneIntact) {
  TempDir dir;
  const std::string input = WritePng(dir, "a.png", Rgb(300, 300));
  Recorder missingFolder;
  // The save fails because the folder does not exist. The library's error must reach the observer,
  // followed by "not saved".
  EXPECT_FALSE(WriteImagesToPdf({input}, dir / "no/such/out.pdf", &missingFolder));
  EXPECT_TRUE(missingFolder.Saw("error 1017/2"));
  EXPECT_TRUE(missingFolder.Saw("not saved"));

  // A full disk: the library itself reports success, the check must not.
  PngSpec noisy = Rgb(400, 400);
  // Noise hardly compresses, so 400 x 400 x 3 bytes (480000) is well past the 64 KiB cap set
  // below.
  noisy.samples = samples::MakeNoise(400, 400, 1).samples;
  WriteFile(dir / "noise.png", MakePng(noisy));
  WriteFile(dir / "out.pdf", "old content");
  // Without ignoring SIGXFSZ, a write past the file size limit would kill the test process instead
  // of failing the write.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved = WriteImagesToPdf({dir / "noise.png"}, dir / "out.pdf", nullptr);
  // The old limit is restored before any EXPECT, so later tests and gtest's own output are not
  // capped.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(dir / "out.pdf"), "old content");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The listing shows that no partial or temporary file is left beside out.pdf, which still holds
  // its old content.
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "noise.png", "out.pdf"}));
}

// The PDF library writes signed 32-bit offsets: a file over 4 GiB was written broken and
// reported as saved, and one between 2 and 4 GiB failed after all its work.
TEST(WriteImagesToPdf, DocumentsTooLargeForThePdfLibraryAreNotWritten) {
  TempDir dir;
  WriteFile(dir / "out.pdf", "old content");
  PngSpec noisy = Rgb(200, 200);
  // Noise of 200 x 200 x 3 is about 120000 bytes per page. Two pages come under the 300000 cap and
  // three go over it.
  noisy.samples = samples::MakeNoise(200, 200, 3).samples;
  WriteFile(dir / "a.png", MakePng(noisy));
  SetMaxPdfBytesForTesting(300000);  // two of these pages fit, three do not
  Recorder three;
  EXPECT_FALSE(
      WriteImagesToPdf({dir / "a.png", dir / "a.png", dir / "a.png"}, dir / "out.pdf", &three));
  // The refusal is reported as a library error before anything is saved, and the old out.pdf must
  // survive.
  EXPECT_TRUE(three.Saw("error 1016/27"));
  EXPECT_TRUE(three.Saw("not saved"));
  EXPECT_EQ(ReadFile(dir / "out.pdf"), "old content");
  EXPECT_TRUE(WriteImagesToPdf({dir / "a.png", dir / "a.png"}, dir / "out.pdf", nullptr));
  // The cap is set back to 0 once the capped calls are done, before the remaining check.
  SetMaxPdfBytesForTesting(0);
  EXPECT_EQ(ReadPdf(dir / "out.pdf").pages.size(), 2u);
}

// ---- JPEG data kept as it stands ---------------------------------------------------------

using testing::JpegCoding;
using testing::JpegColour;
using testing::MakeJpeg;

// A gradient with a dark corner, so that every turn and mirror shows.
std::vector<uint8_t> Scene(uint32_t width, uint32_t height, int channels) {
  // Pixel values are 60 + 3x + y(c + 1), with the top-left quarter-by-third set to 20. For
  // example, x = 10, y = 5, c = 0 gives 95. Values past 255 wrap in the cast.
  std::vector<uint8_t> samples;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const bool corner = x < width / 4 && y < height / 3;
        samples.push_back(corner ? 20 : static_cast<uint8_t>(60 + x * 3 + y * (c + 1)));
      }
  return samples;
}

// This returns a 48 x 32 RGB JPEG of Scene with the given quality and coding options; everything
// else is left at MakeJpeg's defaults.
std::string Rgb420(int quality = 90, const JpegCoding& coding = {}) {
  return MakeJpeg(48, 32, JpegColour::kRgb, Scene(48, 32, 3), quality, coding);
}

// A JPEG written alone with -j keep, and as today's lossless path writes it (decoded and
// staged as a PNG), each read back and drawn by mutool.
struct BothPaths {
  // These are the two parsed PDFs: one with the JPEG kept, one written from the decoded PNG.
  PdfReport kept;
  PdfReport lossless;
  // These hold the rendered pixels of each PDF's page, with their sizes in the fields below.
  // LargestDifference compares them.
  std::string keptPixels, losslessPixels;
  int keptWidth = 0, keptHeight = 0, losslessWidth = 0, losslessHeight = 0;
  std::string keptFile;  // the kept PDF's bytes
};

// EXPECT is used instead of ASSERT because gtest's ASSERT macros can only appear in functions that
// return void. A failed step is recorded, and the returned results stay empty.
BothPaths WriteBothWays(const TempDir& dir, const std::string& jpeg) {
  WriteFile(dir / "in.jpg", jpeg);
  BothPaths both;
  EXPECT_TRUE(WriteImagesToPdf({dir / "in.jpg"}, dir / "kept.pdf", nullptr,
                               Choices(JpegHandling::kKeep)));
  // The lossless reference decodes the JPEG with ImageFile and stages it as a PNG. That PNG goes
  // through the default path, which does not accept JPEGs.
  ImageFile image;
  EXPECT_TRUE(image.Load(dir / "in.jpg") && image.SaveAsPng(dir / "in.png"));
  EXPECT_TRUE(WriteImagesToPdf({dir / "in.png"}, dir / "lossless.pdf", nullptr));
  both.kept = ReadPdf(dir / "kept.pdf");
  both.lossless = ReadPdf(dir / "lossless.pdf");
  both.keptFile = ReadFile(dir / "kept.pdf");
  both.keptPixels =
      testing::RenderPage(dir / "kept.pdf", dir.path(), both.keptWidth, both.keptHeight);
  both.losslessPixels = testing::RenderPage(dir / "lossless.pdf", dir.path(), both.losslessWidth,
                                            both.losslessHeight);
  return both;
}

// The largest difference of two renderings of the same size; 256 when they differ in size.
int LargestDifference(const BothPaths& both) {
  // 256 is larger than any 8-bit difference, so a size mismatch or an empty rendering fails every
  // EXPECT_LE(..., 1).
  if (both.keptWidth != both.losslessWidth || both.keptHeight != both.losslessHeight ||
      both.keptPixels.size() != both.losslessPixels.size() || both.keptPixels.empty())
    return 256;
  int largest = 0;
  for (size_t i = 0; i < both.keptPixels.size(); ++i)
    largest = std::max(largest, std::abs(static_cast<uint8_t>(both.keptPixels[i]) -
                                         static_cast<uint8_t>(both.losslessPixels[i])));
  return largest;
}

// This builds a JPEG marker segment. The two-byte big-endian length counts itself as well as the
// body, so "a comment" (9 bytes) gets length 11, written 0x00 0x0B.
std::string Segment(uint8_t marker, const std::string& body) {
  std::string segment = {'\xFF', static_cast<char>(marker),
                         static_cast<char>((body.size() + 2) >> 8),
                         static_cast<char>((body.size() + 2) & 0xFF)};
  return segment + body;
}

TEST(KeptJpeg, PagesKeepTheCodedDataAndShowTheJpegsOwnPixels) {
  TempDir dir;
  const std::vector<uint8_t> p3 = testing::MakeProfile(testing::TestProfile::kDisplayP3);
  const std::string untransformed = Rgb420(90, {.untransformed = true});
  // base is the exact byte string the page must store. extras holds segments inserted after SOI
  // that must be stripped. space, decode and decodeParms are the expected image dictionary
  // entries; an empty string means the entry is absent.
  struct Case {
    const char* name;
    std::string base;    // what the page keeps
    std::string extras;  // segments that go, put after SOI
    std::string space, decode, decodeParms;
    // This is false where mutool's rendering of the kept page is not expected to match the
    // lossless page within 1, so only the dictionary and stored bytes are checked.
    bool rendered = true;  // mutool shows it as the lossless page does
  };
  // These segments hold metadata and vendor data: EXIF with GPS, a comment, Photoshop, XMP and a
  // JFXX extension. None of them may reach the PDF.
  const std::string privateSegments =
      testing::ExifSegment(1, true) + Segment(0xFE, "a comment") +
      Segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM") +
      Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>") +
      Segment(0xE0, std::string("JFXX\0\x10", 6));
  // Four-component JPEGs are expected with /Decode [1 0 ...], inverting every channel.
  // Untransformed RGB, whether flagged by Adobe's marker or known by its component ids, needs
  // /ColorTransform 0.
  const std::vector<Case> cases = {
      {"4:2:0 with EXIF, GPS, XMP, comments and a profile", Rgb420(),
       privateSegments + testing::IccSegments(p3, 2), "/ICCBased", "", ""},
      {"4:4:4 progressive", Rgb420(85, {.progressive = true, .fullChroma = true}), "", "/DeviceRGB",
       "", ""},
      {"restart markers", Rgb420(90, {.restartRows = 1}), privateSegments, "/DeviceRGB", "", ""},
      {"grey", MakeJpeg(48, 32, JpegColour::kGrey, Scene(48, 32, 1), 90), "", "/DeviceGray", "",
       ""},
      {"RGB under Adobe's marker", untransformed, "", "/DeviceRGB", "", "<< /ColorTransform 0 >>"},
      {"RGB by its component ids", testing::WithoutSegments(untransformed, 0xEE), "", "/DeviceRGB",
       "", "<< /ColorTransform 0 >>"},
      {"Adobe CMYK", MakeJpeg(48, 32, JpegColour::kCmyk, Scene(48, 32, 3), 90), "", "/DeviceCMYK",
       "[ 1 0 1 0 1 0 1 0 ]", ""},
      {"YCCK with a printer's profile", MakeJpeg(48, 32, JpegColour::kYcck, Scene(48, 32, 3), 90),
       testing::IccSegments(testing::PrinterCmykProfile(), 3), "/ICCBased", "[ 1 0 1 0 1 0 1 0 ]",
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second picture after the first one's end (as in multi-picture files) goes too.
    const std::string file = testing::InsertAfterSoi(c.base, c.extras) + Rgb420(50);
    // Each case overwrites in.jpg, kept.pdf and lossless.pdf in the same folder.
    const BothPaths both = WriteBothWays(dir, file);
    ASSERT_EQ(both.kept.pages.size(), 1u);
    const testing::PdfImage& image = both.kept.pages[0].image;
    EXPECT_EQ(image.filter, "/DCTDecode");
    // The stored stream must equal base byte for byte: the extras and the trailing second picture
    // are both gone. A failure prints only the sizes, not the binary data.
    EXPECT_TRUE(image.stored == c.base)
        << image.stored.size() << " bytes kept of " << c.base.size();
    EXPECT_EQ(image.colourSpace, c.space);
    EXPECT_EQ(image.decode, c.decode);
    EXPECT_EQ(image.decodeParms, c.decodeParms);
    // Neither the serial number in the EXIF data nor an "Exif" tag may appear anywhere in the kept
    // file, not just in the image stream.
    EXPECT_EQ(both.keptFile.find(testing::kSerialNumber), std::string::npos);
    EXPECT_EQ(both.keptFile.find("Exif"), std::string::npos);
    // At most one level of difference per byte is allowed between the two renderings.
    if (c.rendered) {
      EXPECT_LE(LargestDifference(both), 1);
    }
  }
  // The profiles travel as the lossless path's do: the RGB one shared with a PNG's page.
  WriteFile(dir / "p3.jpg", testing::InsertAfterSoi(Rgb420(), testing::IccSegments(p3, 1)));
  PngSpec tagged = Rgb(48, 32);
  tagged.profile = p3;
  WriteFile(dir / "p3.png", MakePng(tagged));
  WriteFile(dir / "cmyk.jpg",
            testing::InsertAfterSoi(MakeJpeg(48, 32, JpegColour::kCmyk, Scene(48, 32, 3), 90),
                                    testing::IccSegments(testing::PrinterCmykProfile(), 3)));
  // The P3 JPEG and the P3 PNG share one profile stream. The CMYK JPEG's three-segment profile is
  // reassembled as a four-component stream.
  ASSERT_TRUE(WriteImagesToPdf({dir / "p3.jpg", dir / "p3.png", dir / "cmyk.jpg"}, dir / "out.pdf",
                               nullptr, Choices(JpegHandling::kKeep)));
  const PdfReport report = ReadPdf(dir / "out.pdf");
  ASSERT_EQ(report.pages.size(), 3u);
  EXPECT_EQ(report.pages[0].image.profileObject, report.pages[1].image.profileObject);
  EXPECT_EQ(report.pages[0].image.profile, std::string(p3.begin(), p3.end()));
  EXPECT_EQ(report.pages[2].image.profileComponents, 4);
  EXPECT_EQ(report.pages[2].image.alternate, "/DeviceCMYK");
}

TEST(KeptJpeg, EveryOrientationGivesTheUprightPageOfTheLosslessPath) {
  TempDir dir;
  const std::string base = Rgb420();
  // Orientations 5 to 8 swap the sides, so the page becomes 32 x 48 instead of 48 x 32.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const BothPaths both =
        WriteBothWays(dir, testing::InsertAfterSoi(base, testing::ExifSegment(orientation)));
    ASSERT_EQ(both.kept.pages.size(), 1u);
    // The EXIF segment is dropped and the coded data is unchanged, so each turn or mirror comes
    // from the placement alone.
    EXPECT_TRUE(both.kept.pages[0].image.stored == base);
    const double* box = both.kept.pages[0].mediaBox;
    EXPECT_EQ(box[2], orientation >= 5 ? 32 : 48);
    EXPECT_EQ(box[3], orientation >= 5 ? 48 : 32);
    EXPECT_LE(LargestDifference(both), 1);
  }
}

TEST(KeptJpeg, JpegsThatReadersMayShowDifferentlyTakeTheLosslessPath) {
  TempDir dir;
  const std::string base = Rgb420();
  std::string extended = base;
  // One marker byte is changed, after the first SOF0, turning the frame into SOF1 with the same
  // data.
  extended[extended.find("\xFF\xC0") + 1] = '\xC1';
  // This is a 14-byte JFIF APP0 body. Placed before Adobe's "no transform" on three components, it
  // gives the reader conflicting hints about the colours.
  const std::string jfif = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  std::string badRestart = Rgb420(90, {.restartRows = 1});
  // The first restart marker after the start of scan is renamed from RST0 to RST3, which breaks
  // the expected sequence.
  badRestart[badRestart.find("\xFF\xD0", badRestart.find("\xFF\xDA")) + 1] = '\xD3';
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"arithmetic coding", Rgb420(90, {.arithmetic = true})},
      {"extended sequential (SOF1)", extended},
      {"truncated", base.substr(0, base.size() * 2 / 3)},
      {"junk between segments", testing::WithJunkBeforeMarkers(base, 3)},
      {"a restart marker out of order", badRestart},
      {"no Huffman tables, as in motion JPEG", testing::WithoutHuffmanTables(base)},
      {"JFIF and Adobe's \"no transform\" on three components",
       testing::InsertAfterSoi(Rgb420(90, {.untransformed = true}), jfif)},
  };
  // None of these may be kept: each must come out Flate-coded with the same samples as the
  // lossless page.
  for (const auto& [name, jpeg] : cases) {
    SCOPED_TRACE(name);
    const BothPaths both = WriteBothWays(dir, jpeg);
    ASSERT_EQ(both.kept.pages.size(), 1u);
    ASSERT_EQ(both.lossless.pages.size(), 1u);
    EXPECT_EQ(both.kept.pages[0].image.filter, "/FlateDecode");
    EXPECT_TRUE(both.kept.pages[0].image.samples == both.lossless.pages[0].image.samples);
  }
  // Kept sizes count against the document's limit: one page fits, two do not.
  const uint64_t kept = ReadPdf(dir / "kept.pdf").pages.size();
  ASSERT_EQ(kept, 1u);
  WriteFile(dir / "a.jpg", base);
  // The cap is the size the library predicts for one page of base, plus a 100-byte margin. Two
  // such pages must be refused before any saving.
  SetMaxPdfBytesForTesting(PdfBytesForPage(base.size()) + 100);
  Recorder two;
  EXPECT_FALSE(WriteImagesToPdf({dir / "a.jpg", dir / "a.jpg"}, dir / "two.pdf", &two,
                                Choices(JpegHandling::kKeep)));
  EXPECT_TRUE(two.Saw("error 1016/27"));
  EXPECT_TRUE(
      WriteImagesToPdf({dir / "a.jpg"}, dir / "one.pdf", nullptr, Choices(JpegHandling::kKeep)));
  SetMaxPdfBytesForTesting(0);
  // Without the choice, a JPEG is no input of the assembly, as before.
  Recorder decoded;
  // Without JpegHandling::kKeep the JPEG fails to load, and with no page the call returns false.
  EXPECT_FALSE(WriteImagesToPdf({dir / "a.jpg"}, dir / "none.pdf", &decoded));
  EXPECT_TRUE(decoded.Saw("load failed 0"));
}

}  // namespace
}  // namespace brannock
