// qpdf 11 warns unless told that PointerHolder is not used.
#define POINTERHOLDER_TRANSITION 4
#include "text_layer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <regex>
#include <thread>

#include "picture_makers.h"
#include "test_support.h"
#include "text_recognition.h"

namespace brannock {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The three lines drawn into the scanned test picture; Words turns them into the 25 words
// recognition is expected to give back (9, 9 and 7).
const std::vector<std::string> kPageLines = {
    "The quick brown fox jumps over the lazy dog",
    "Invoice 4711 dated 12 March 2024 for garden tools",
    "Total amount due within thirty days 1234.56",
};

// Splits each line at every single space, so two spaces in a row or a leading space yield an empty
// word; a trailing space yields none, since start then equals the size and the loop ends.
std::vector<std::string> Words(const std::vector<std::string>& lines) {
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    size_t start = 0;
    while (start < line.size()) {
      // find returns npos after the last space, so min clamps it to the line's size and the last
      // word runs to the end.
      const size_t space = std::min(line.find(' ', start), line.size());
      words.push_back(line.substr(start, space - start));
      start = space + 1;
    }
  }
  return words;
}

// One page of `placement`'s size with the PNG at `picture` drawn where it says, and with
// `text` laid over it when given.
void WritePage(const std::string& picture, const PagePlacement& placement,
               const RecognisedText* text, const std::string& output, int pages = 1) {
  // HPDF_Free runs on every way out, including the early return an ASSERT makes inside this void
  // function.
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc(HPDF_New(nullptr, nullptr), HPDF_Free);
  HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
  // One font object serves every page, so all pages' layers go through the same TextLayerFont.
  TextLayerFont font;
  // The image is loaded once and drawn on each page, so a page count of three adds no further
  // image data.
  HPDF_Image image = HPDF_LoadPngImageFromFile(doc.get(), picture.c_str());
  ASSERT_NE(image, nullptr);
  for (int i = 0; i < pages; ++i) {
    HPDF_Page page = HPDF_AddPage(doc.get());
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(placement.pageWidth));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(placement.pageHeight));
    // The image is drawn before the layer is added, so the page's content stream holds the drawing
    // first; PutsWholeWordsInvisiblyWhereTheirBoxesAre relies on the layer coming strictly after
    // it.
    HPDF_Page_DrawImage(page, image, static_cast<HPDF_REAL>(placement.left),
                        static_cast<HPDF_REAL>(placement.bottom),
                        static_cast<HPDF_REAL>(placement.width),
                        static_cast<HPDF_REAL>(placement.height));
    if (text) {
      ASSERT_EQ(AddTextLayer(doc.get(), page, font, *text, placement), HPDF_OK);
    }
  }
  ASSERT_EQ(HPDF_SaveToFile(doc.get(), output.c_str()), HPDF_OK);
}

struct ExtractedWord {
  std::string text;
  double left, top, right, bottom;  // points, from the page's top left
};

// pdftotext -bbox prints XHTML with one <word> element per word, its box in points from the page's
// top left; the regex takes the four numbers and the text, and the entities are turned back into
// characters. &amp; comes last so that an escaped "&lt;" in a word ends as "&lt;", not "<".
std::vector<ExtractedWord> ExtractWords(const std::string& pdf) {
  const std::string xhtml = testing::RunCommand("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  static const std::regex kWord(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"
      "([^<]*)</word>");
  std::vector<ExtractedWord> words;
  for (std::sregex_iterator it(xhtml.begin(), xhtml.end(), kWord), end; it != end; ++it) {
    const std::smatch& m = *it;
    std::string text = m[5];
    for (const auto& [entity, character] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&apos;", "'"},
                                            {"&#39;", "'"},
                                            {"&amp;", "&"}})
      for (size_t at; (at = text.find(entity)) != std::string::npos;)
        text.replace(at, entity.size(), character);
    words.push_back({text, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return words;
}

// The first page's content as qpdf decodes it, used to compare what a page draws with and without
// the layer.
std::string PageContent(const std::string& pdf) {
  QPDF document;
  document.processFile(pdf.c_str());
  Pl_Buffer buffer("content");
  QPDFPageDocumentHelper(document).getAllPages().at(0).pipeContents(&buffer);
  // getBuffer hands over a Buffer the caller must free, hence the unique_ptr.
  std::unique_ptr<Buffer> bytes(buffer.getBuffer());
  return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

// Renders page 1 at 150 dpi into a PPM and returns its bytes.
std::string Render(const std::string& pdf, const TempDir& folder) {
  const std::string ppm = folder / "render.ppm";
  // The old file is removed first, so a failed render returns empty bytes rather than the previous
  // page's pixels.
  std::remove(ppm.c_str());
  testing::RunCommand("mutool draw -q -r 150 -o '" + ppm + "' '" + pdf + "' 1 2>/dev/null");
  return ReadFile(ppm);
}

// Runs `work` with the standard error stream going to a file; what was written there.
template <typename Work>
std::string StandardErrorOf(const TempDir& folder, Work work) {
  // Works on file descriptor 2 rather than on the stderr stream, so writes from libraries and from
  // other threads are caught too. The flush before redirecting keeps earlier buffered output out
  // of the file; the flush after makes sure what `work` wrote reaches the file before descriptor 2
  // is restored from the saved copy.
  const std::string path = folder / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* capture = std::fopen(path.c_str(), "w");
  dup2(fileno(capture), 2);
  work();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  return ReadFile(path);
}

// TESSDATA_PREFIX for one scope.
class DataFolder {
 public:
  // The earlier value, if any, is remembered so the destructor can put it back; setenv's last
  // argument 1 overwrites an existing value.
  explicit DataFolder(const std::string& folder) {
    if (const char* value = std::getenv("TESSDATA_PREFIX")) saved_ = value, had_ = true;
    setenv("TESSDATA_PREFIX", folder.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable when there was none, so later tests see
  // the environment they started with.
  ~DataFolder() {
    if (had_)
      setenv("TESSDATA_PREFIX", saved_.c_str(), 1);
    else
      unsetenv("TESSDATA_PREFIX");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Linux lists one entry per thread of the process under /proc/self/task; the names "." and ".."
// are skipped by their leading dot.
int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

TEST(TextRecognitionTest, ReadsTheWordsOfAnUprightPictureQuietlyOnOneThread) {
  // MissingTextLanguage returns "" when every named language is installed, so any other answer
  // means the English data is absent.
  if (MissingTextLanguage("eng") != "") GTEST_SKIP() << "tesseract-ocr-eng is not installed";
  TempDir folder;
  const std::string picture = testing::MakeTextPicture(folder, kPageLines);
  RecognisedText text;
  // Counted before the reader thread exists; that thread itself adds one, so threadsBefore + 1
  // while reading means the engine started no threads of its own.
  int threadsWhileReading = 0, threadsBefore = ThreadCount();
  const std::string errors = StandardErrorOf(folder, [&] {
    std::thread reader([&] {
      EXPECT_TRUE(RecogniseText(picture, "eng", 300, text));
      threadsWhileReading = ThreadCount();
    });
    reader.join();
  });
  EXPECT_EQ(errors, "");
  // OpenMP keeps a team's threads waiting after its first parallel region.
  EXPECT_EQ(threadsWhileReading, threadsBefore + 1) << "the engine started threads of its own";

  const std::vector<std::string> expected = Words(kPageLines);
  std::vector<std::string> read;
  for (const RecognisedLine& line : text.lines) {
    EXPECT_LE(line.top, line.baseline);
    EXPECT_LE(line.baseline, line.bottom);
    for (const RecognisedWord& word : line.words) {
      read.push_back(word.text);
      EXPECT_TRUE(word.left >= line.left && word.right <= line.right) << word.text;
    }
  }
  EXPECT_EQ(text.lines.size(), kPageLines.size());
  int found = 0;
  // Each expected word counts once if it appears anywhere in what was read. With 25 words, found *
  // 10 >= 225 needs at least 23, so at most two words may be missed or misread.
  for (const std::string& word : expected) found += std::count(read.begin(), read.end(), word) > 0;
  EXPECT_GE(found * 10, static_cast<int>(expected.size()) * 9) << ::testing::PrintToString(read);

  // The same page as a camera stores it, turned by its EXIF orientation: read upright.
  const testing::DecodedPng upright = testing::DecodePng(picture);
  const std::string& grey = upright.grey;
  // The upright picture's width is derived from its byte count and the height recognition
  // reported, since the grey string holds one byte per pixel.
  const uint32_t width = static_cast<uint32_t>(grey.size() / text.height), height = text.height;
  // The stored image has `width` rows of `height` pixels: stored row y, column x takes upright row
  // x, column width-1-y. For example, the upright top-right pixel lands at stored (0, 0). Turning
  // this 90 degrees clockwise, which is what EXIF orientation 6 asks for, gives the upright page
  // back.
  std::vector<uint8_t> stored(grey.size());
  for (uint32_t y = 0; y < width; ++y)
    for (uint32_t x = 0; x < height; ++x)
      stored[size_t{y} * height + x] =
          static_cast<uint8_t>(grey[size_t{x} * width + width - 1 - y]);
  const std::string jpeg = folder / "turned.jpg";
  WriteFile(jpeg, testing::InsertAfterSoi(
                      testing::MakeJpeg(height, width, testing::JpegColour::kGrey, stored, 95),
                      testing::ExifSegment(6)));
  RecognisedText turned;
  ASSERT_TRUE(RecogniseText(jpeg, "eng", 0, turned));
  // Recognition must report the upright size, width by height, not the stored one, showing that
  // the orientation was applied before reading.
  EXPECT_EQ(turned.width, width);
  EXPECT_EQ(turned.height, height);
  EXPECT_EQ(turned.lines.size(), kPageLines.size());

  // A blank page has no words and no complaint; a damaged file and missing data fail.
  const std::string blank = folder / "blank.png";
  // A white 600 x 400 grey page with no marks on it.
  testing::PngSpec white;
  white.width = 600;
  white.height = 400;
  white.colourType = 0;
  white.samples.assign(600 * 400, 255);
  WriteFile(blank, testing::MakePng(white));
  // The first 200 bytes of a good PNG, so the file starts correctly but breaks off.
  WriteFile(folder / "damaged.png", ReadFile(picture).substr(0, 200));
  RecognisedText none;
  // All three cases run under capture, so a failure must be reported only by the return value,
  // never by printing to standard error.
  const std::string quiet = StandardErrorOf(folder, [&] {
    EXPECT_TRUE(RecogniseText(blank, "eng", 300, none));
    EXPECT_TRUE(none.lines.empty());
    EXPECT_FALSE(RecogniseText(folder / "damaged.png", "eng", 300, none));
    EXPECT_FALSE(RecogniseText(picture, "qqq", 300, none));
    // The failing calls leave no lines behind in `none`.
    EXPECT_TRUE(none.lines.empty());
  });
  EXPECT_EQ(quiet, "");
}

// TESSDATA_PREFIX points at a temporary folder, so the answers depend only on the files written
// here.
TEST(TextRecognitionTest, ChecksLanguagesInTesseractsOwnFolder) {
  TempDir data;
  {
    DataFolder empty(data.path());
    EXPECT_EQ(TextLanguageFolder(), data.path());
    EXPECT_TRUE(InstalledTextLanguages().empty());
    EXPECT_EQ(MissingTextLanguage("eng"), "eng");
    // For a '+'-joined list, the first part that is missing is returned.
    EXPECT_EQ(MissingTextLanguage("deu+eng"), "deu");
  }
  // Only deu counts below: osd is not offered as a language, and the .part and .txt names do not
  // end in .traineddata.
  WriteFile(data / "deu.traineddata", "x");
  WriteFile(data / "osd.traineddata", "x");
  WriteFile(data / "fra.traineddata.part", "x");
  WriteFile(data / "notes.txt", "x");
  {
    DataFolder some(data.path());
    EXPECT_EQ(InstalledTextLanguages(), (std::vector<std::string>{"deu"}));
    EXPECT_EQ(MissingTextLanguage("deu"), "");
    EXPECT_EQ(MissingTextLanguage("eng+deu"), "eng");
    // Names no data file can answer to: an empty part, a path.
    EXPECT_EQ(MissingTextLanguage("deu+"), "deu+");
    EXPECT_EQ(MissingTextLanguage("../deu"), "../deu");
  }
  // An unknown code comes back unchanged as its own name.
  EXPECT_EQ(TextLanguageName("xyz"), "xyz");
}

// Words with a known box each on a blank picture of 1000 x 500 pixels.
RecognisedText KnownWords() {
  RecognisedText text;
  text.width = 1000;
  text.height = 500;
  RecognisedLine first{40, 100, 900, 160, 148, {}};
  first.words = {{"Grüße", 40, 100, 260, 150},
                 {"aus", 290, 110, 380, 148},
                 {"München", 410, 100, 700, 148},
                 {"€", 730, 102, 770, 148},
                 {"Ωμέγα", 800, 100, 900, 160}};
  RecognisedLine second{40, 300, 950, 380, 360, {}};
  second.words = {
      {"Straße", 40, 300, 400, 380}, {"naïve", 450, 305, 600, 360}, {"œuvre", 650, 310, 950, 370}};
  text.lines = {first, second};
  return text;
}

TEST(TextLayerTest, PutsWholeWordsInvisiblyWhereTheirBoxesAre) {
  TempDir folder;
  const RecognisedText text = KnownWords();
  testing::PngSpec white;
  white.width = text.width;
  white.height = text.height;
  white.colourType = 0;
  white.samples.assign(size_t{text.width} * text.height, 255);
  // Every seventh pixel is darkened, so the page has marks that the render comparison would see if
  // the layer covered them.
  for (size_t i = 0; i < white.samples.size(); i += 7) white.samples[i] = 40;
  const std::string picture = folder / "picture.png";
  WriteFile(picture, testing::MakePng(white));
  // Scaled down and centred on a page of its own, as a paper size places it.
  const PagePlacement placement{595, 842, 47.5, 296, 500, 250};
  const std::string with = folder / "with.pdf", without = folder / "without.pdf";
  WritePage(picture, placement, &text, with);
  WritePage(picture, placement, nullptr, without);
  EXPECT_TRUE(testing::QpdfCheckPasses(with));

  const std::vector<ExtractedWord> words = ExtractWords(with);
  std::vector<RecognisedWord> boxes;
  for (const RecognisedLine& line : text.lines)
    boxes.insert(boxes.end(), line.words.begin(), line.words.end());
  ASSERT_EQ(words.size(), boxes.size());
  const double scale = 0.5;
  for (size_t i = 0; i < words.size(); ++i) {
    const RecognisedWord& box = boxes[i];
    EXPECT_EQ(words[i].text, box.text);
    const double left = placement.left + box.left * scale,
                 right = placement.left + box.right * scale;
    // The picture's top lies 842 - 296 - 250 = 296 points below the page's top. For "Grüße" (top
    // 100, bottom 150) this gives a box from 346 to 371.
    const double top = 842 - placement.bottom - placement.height + box.top * scale;
    const double bottom = 842 - placement.bottom - placement.height + box.bottom * scale;
    EXPECT_NEAR(words[i].left, left, 0.05) << box.text;
    EXPECT_NEAR(words[i].right, right, 0.05) << box.text;
    // Only the middle of the word is checked vertically, since words on one line share a size and
    // baseline and so do not match each box's own height.
    const double middle = (words[i].top + words[i].bottom) / 2;
    EXPECT_TRUE(middle > top && middle < bottom) << box.text << " at " << middle;
  }
  // One size and baseline a line: the first line's words share their top and bottom.
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(words[i].top, words[0].top);
    EXPECT_DOUBLE_EQ(words[i].bottom, words[0].bottom);
  }

  // What the page drew before stays as it was; the words follow in invisible text.
  const std::string before = PageContent(without), after = PageContent(with);
  ASSERT_EQ(after.substr(0, before.size()), before);
  const std::string layer = after.substr(before.size());
  // Text render mode 3 draws glyphs invisibly. The whole layer sits inside one q/Q pair and one
  // BT/ET block, sets the mode once and shows each word with its own Tj.
  EXPECT_EQ(layer.rfind("q\nBT\n3 Tr\n", 0), 0u) << layer;
  EXPECT_TRUE(layer.ends_with("ET\nQ\n")) << layer;
  size_t shows = 0, modes = 0;
  for (size_t at = 0; (at = layer.find(" Tj", at)) != std::string::npos; ++at) ++shows;
  for (size_t at = 0; (at = layer.find(" Tr", at)) != std::string::npos; ++at) ++modes;
  EXPECT_EQ(shows, boxes.size());
  EXPECT_EQ(modes, 1u);
  const std::string pixels = Render(with, folder);
  EXPECT_FALSE(pixels.empty());
  // Identical pixels at 150 dpi show the layer adds nothing visible.
  EXPECT_TRUE(pixels == Render(without, folder)) << "the layer changed the page's pixels";
}

TEST(TextLayerTest, TouchesNothingWithoutWordsAndReportsAMissingFont) {
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc(HPDF_New(nullptr, nullptr), HPDF_Free);
  HPDF_Page page = HPDF_AddPage(doc.get());
  const PagePlacement placement{100, 100, 0, 0, 100, 100};
  TextLayerFont font;
  RecognisedText blank;
  blank.width = blank.height = 100;
  // Reads libharu's own cross-reference table through hpdf_doc.h, so any object the font or layer
  // creates shows up as a larger count.
  const HPDF_UINT objects = doc->xref->entries->count;
  EXPECT_EQ(AddTextLayer(doc.get(), page, font, blank, placement), HPDF_OK);
  EXPECT_EQ(doc->xref->entries->count, objects) << "a page without words made the font";
  // A font path that does not exist, so Get yields nullptr and AddTextLayer must fail without
  // adding objects.
  TextLayerFont missing(kTextLayerFontPath + std::string(".gone"));
  EXPECT_EQ(missing.Get(doc.get()), nullptr);
  EXPECT_NE(AddTextLayer(doc.get(), page, missing, KnownWords(), placement), HPDF_OK);
  EXPECT_EQ(doc->xref->entries->count, objects);
}

TEST(TextLayerTest, EmbedsOneSmallSubsetTheSameWayEveryTime) {
  TempDir folder;
  RecognisedText text;
  text.width = 2000;
  text.height = 1200;
  // Every printable ASCII character and the letters of the languages people scan most.
  const std::vector<std::string> lines = {
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnop",
      "qrstuvwxyz{|}~ ÄÖÜäöüßÉÈÊËÀÂÇÎÏÔÛÙéèêëàâçîïôûùœæŒÆ ÁÍÓÚÑáíóúñ¿¡ ĄĆĘŁŃŚŹŻąćęłńśźż",
      "ČĎĚŇŘŠŤŮŽčďěňřšťůž ÅØåø €£¥§©®°±×÷«»„“”‘’–—…•",
  };
  // Lines are 300 pixels apart and words 150 pixels wide with 10-pixel gaps. The longest line has
  // four words, so its last word starts at 50 + 3 * 160 = 530, well inside 2000.
  for (size_t i = 0; i < lines.size(); ++i) {
    const int top = 100 + static_cast<int>(i) * 300;
    RecognisedLine line{50, top, 1950, top + 80, top + 60, {}};
    int left = 50;
    for (const std::string& word : Words({lines[i]})) {
      line.words.push_back({word, left, top, left + 150, top + 80});
      left += 160;
    }
    text.lines.push_back(line);
  }
  testing::PngSpec white;
  white.width = text.width;
  white.height = text.height;
  white.colourType = 0;
  white.samples.assign(size_t{text.width} * text.height, 255);
  const std::string picture = folder / "picture.png";
  WriteFile(picture, testing::MakePng(white));
  // The page is exactly the picture's drawn size, which is 0.24 points per pixel.
  const PagePlacement placement{480, 288, 0, 0, 480, 288};
  const std::string with = folder / "with.pdf", again = folder / "again.pdf";
  const std::string without = folder / "without.pdf";
  WritePage(picture, placement, &text, with, 3);
  WritePage(picture, placement, &text, again, 3);
  WritePage(picture, placement, nullptr, without, 3);
  // Two runs over the same input must give byte-identical files.
  EXPECT_EQ(ReadFile(with), ReadFile(again));
  // The layerless file has the same image and pages, so the difference is what the font and the
  // three pages of words cost.
  const size_t cost = ReadFile(with).size() - ReadFile(without).size();
  EXPECT_LE(cost, 100u * 1024) << "the font and three pages of words";
  std::printf("text layer: %zu bytes for the font and three pages of words\n", cost);
  EXPECT_TRUE(testing::QpdfCheckPasses(with));
  std::string extracted;
  for (const ExtractedWord& word : ExtractWords(with)) extracted += word.text;
  std::string expected;
  for (const std::string& word : Words(lines)) expected += word;
  // Each page carries the same words, so the concatenated text must equal the expected words three
  // times in page order.
  EXPECT_EQ(extracted, expected + expected + expected);
}

}  // namespace
}  // namespace brannock
