// End-to-end runs of the built console program, from a copy in a private program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>

#include "console_runner.h"
#include "picture_makers.h"
#include "sample_images.h"
#include "test_support.h"

namespace brannock {
namespace {

using samples::MakePicture;
using samples::WritePicture;
using testing::FileExists;
using testing::Input;
using testing::kBanner;
using testing::MakeTiff;
using testing::Program;
using testing::ReadFile;
using testing::ReadPdf;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WithBanner;
using testing::WriteFile;

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  return files;
}

// Lists the five lines the program prints for one image that loads: progress is the integer
// percentage 100 * index / count, so index 1 of 4 gives 25 and index 1 of 3 gives 33, then the
// staged file's path and the 1-based page number.
std::vector<std::string> PageLines(const std::string& staged, int index, int count, int page) {
  return {"INFO: current progress is " + std::to_string(100 * index / count) + "%",
          "INFO: start load image file " + staged, "INFO: get image file width and height",
          "INFO: add page " + std::to_string(page) + " to PDF file",
          "INFO: add image file to current page"};
}

// Each mistake is paired with the one error line expected before the usage text; a mistake exits
// with status 2, while a bad input further down exits with 1.
TEST(ConsoleRun, CommandLineMistakesExitTwoAndTouchNothing) {
  Program program;
  // The two -t cases depend on the data folder made below, which is passed to every case through
  // TESSDATA_PREFIX.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "ERROR: too little params"},
      {{"-i"}, "ERROR: too little params"},
      {{"-i", "a", "-o"}, "ERROR: the params are wrong"},
      {{"-i", "a", "-j"}, "ERROR: the params are wrong"},
      {{"-i", "a", "-j", "kept"}, "ERROR: -j takes keep or decode, not \"kept\""},
      {{"-I", "a"}, "ERROR: Input file or directory can't be empty"},
      {{"-i", "x", "-i", ""}, "ERROR: Input file or directory can't be empty"},
      {{"-i", program.dir() / "photos", "-p", "b5"},
       "ERROR: -p takes first, picture, a4, a3, a5, letter or legal, not \"b5\""},
      {{"-i", program.dir() / "photos", "-p", ""},
       "ERROR: -p takes first, picture, a4, a3, a5, letter or legal, not \"\""},
      {{"-i", program.dir() / "photos", "-a", "pdf/a"}, "ERROR: -a takes pdfa, not \"pdf/a\""},
      {{"-i", program.dir() / "photos", "-t", "deu+eng"},
       "ERROR: -t: no text data for the language \"deu\"; installed: eng, fra"},
      {{"-i", program.dir() / "photos", "-t", "eng+"},
       "ERROR: -t: no text data for the language \"eng+\"; installed: eng, fra"}};
  // Every mistake is followed by the whole grammar.
  const std::string usage =
      "USAGE: brannock -i <image file or folder> [-o <output.pdf>] [-j keep|decode] "
      "[-p first|picture|a4|a3|a5|letter|legal] [-t <language>[+<language>...]] [-a pdfa]";
  // Tesseract's data folder as TESSDATA_PREFIX names it: two languages, and the script
  // detection data, which reads no words.
  const std::string tessdata = program.dir() / "tessdata";
  mkdir(tessdata.c_str(), 0755);
  // The files are empty and written as fra, eng, osd, yet the expected message lists "eng, fra":
  // the installed languages are reported sorted, and the script detection data is left out.
  for (const char* name : {"fra", "eng", "osd"})
    WriteFile(tessdata + "/" + name + ".traineddata", "");
  RunOptions options;
  options.environment = {"TESSDATA_PREFIX=" + tessdata};
  for (const auto& [words, error] : cases) {
    const RunResult run = program.Start(words, options);
    EXPECT_EQ(run.lines, WithBanner({error, usage})) << error;
    EXPECT_EQ(run.status, 2) << error;
  }
  // None of the mistakes wrote the default output beside the input.
  EXPECT_FALSE(FileExists(program.dir() / "photos.pdf"));
  // A missing input is no command-line mistake: status 1 and a single error line after the banner.
  const RunResult invalid = program.Start({"-i", program.dir() / "missing.jpg"});
  EXPECT_EQ(invalid.lines, WithBanner({"ERROR: input file is invalid"}));
  EXPECT_EQ(invalid.status, 1);
  // A listed extension with contents that are no picture also fails with status 1, and the staging
  // root is never created for it.
  WriteFile(program.dir() / "notes.jpg", "not a picture");
  EXPECT_EQ(program.Start({"-i", program.dir() / "notes.jpg"}).status, 1);
  EXPECT_FALSE(FileExists(program.stagingRoot()));

  // Only the headers are read before the run; pixels that cannot be read give the same
  // message once staged, and no PDF.
  testing::TiffRecipe recipe;
  // 40 by 30 pixels with 3600 samples, three per pixel; dropping the last 3600 bytes of the file
  // leaves pixels that cannot be read once staged.
  recipe.width = 40;
  recipe.height = 30;
  recipe.samples.assign(3600, 9);
  const std::string tiff = MakeTiff(recipe);
  WriteFile(program.dir() / "cut.tif", tiff.substr(0, tiff.size() - 3600));
  const RunResult cut = program.Start({"-i", program.dir() / "cut.tif"});
  // Staging output comes first here, so only the last line is checked.
  EXPECT_EQ(cut.lines.back(), "ERROR: input file is invalid") << cut.output;
  EXPECT_EQ(cut.status, 1);
  EXPECT_FALSE(FileExists(program.dir() / "cut.pdf"));
  EXPECT_TRUE(program.StagingEntries().empty());
}

TEST(ConsoleRun, FolderRunPrintsEveryEventKeepsInputsAndRemovesStaging) {
  Program program;
  const std::string in = program.dir() / "in";
  mkdir(in.c_str(), 0755);
  // Three pictures with accepted extensions, one in upper case, and a damaged BMP that is still
  // listed, which makes four files; the text file is not listed.
  ASSERT_TRUE(WritePicture(MakePicture(60, 40, 3, 1), "JPEG", in + "/a.jpg"));
  ASSERT_TRUE(WritePicture(MakePicture(30, 20, 1, 2), "PNG", in + "/b.png"));
  ASSERT_TRUE(WritePicture(MakePicture(80, 50, 3, 3), "GIF", in + "/c.GIF"));
  WriteFile(in + "/d.bmp", "damaged");
  WriteFile(in + "/notes.txt", "not listed");
  // Taken before the run so that the inputs can be shown to be unchanged afterwards.
  const auto before = Snapshot(in);

  const RunResult run = program.Start({"-i", in});
  const std::string staging = Program::StagingFolderOf(run);
  // The run's staging folder must start with the program's staging root (rfind at 0 tests for a
  // prefix).
  ASSERT_EQ(staging.rfind(program.stagingRoot(), 0), 0u) << run.output;
  // Staged names are a six-digit row index, a dash and the input's base name; decoded inputs are
  // staged as PNG.
  std::vector<std::string> expected = {"INFO: load images files from directory",
                                       "INFO: 4 image files loaded", "INFO: start new PDF object"};
  for (const auto& lines :
       {PageLines(staging + "000000-a.png", 0, 4, 1), PageLines(staging + "000001-b.png", 1, 4, 2),
        PageLines(staging + "000002-c.png", 2, 4, 3)})
    expected.insert(expected.end(), lines.begin(), lines.end());
  // The damaged BMP keeps its own extension in staging and fails only at load: two warnings and no
  // page lines, then the save and 100%; its progress line is 100 * 3 / 4 = 75.
  expected.insert(
      expected.end(),
      {"INFO: current progress is 75%", "INFO: start load image file " + staging + "000003-d.bmp",
       "WARNING: error_no=103B, detail_no=0",
       "WARNING: cannot load image file " + staging + "000003-d.bmp",
       "INFO: save to " + in + ".pdf successed", "INFO: current progress is 100%"});
  EXPECT_EQ(run.lines, WithBanner(expected));
  EXPECT_EQ(run.status, 0);

  const auto pdf = ReadPdf(in + ".pdf");
  ASSERT_EQ(pdf.pages.size(), 3u);
  EXPECT_EQ(pdf.pages[1].image.width, 30);
  EXPECT_EQ(pdf.pages[2].image.width, 80);
  // The third picture keeps its 80 pixels while its page is 60 wide, the width of the first
  // picture, a.jpg.
  EXPECT_EQ(pdf.pages[2].mediaBox[2], 60);
  EXPECT_EQ(Snapshot(in), before);
  EXPECT_TRUE(program.StagingEntries().empty());

  // With a trailing slash the default output is the same file beside the folder.
  const RunResult slashed = program.Start({"-i", in + "/"});
  // The last line is the 100% progress, so the save line is the second from last.
  EXPECT_EQ(slashed.lines[slashed.lines.size() - 2], "INFO: save to " + in + ".pdf successed");

  // "-j decode" is the default, byte for byte; with "-j keep" the JPEG's copy is its page's
  // image, and everything else stays as it was.
  EXPECT_EQ(program.Start({"-i", in, "-j", "decode", "-o", program.dir() / "decoded.pdf"}).status,
            0);
  // Two separate runs compared byte for byte, so the ordinary PDF must come out the same from run
  // to run.
  EXPECT_TRUE(ReadFile(program.dir() / "decoded.pdf") == ReadFile(in + ".pdf"));
  // -j comes before -i here: the order of the options is free.
  const RunResult kept = program.Start({"-j", "keep", "-i", in, "-o", program.dir() / "kept.pdf"});
  const std::string keptStaging = Program::StagingFolderOf(kept);
  // With keep, the JPEG's staged copy keeps its .jpg name and goes into the PDF as DCT data, while
  // the other pages match the decoded run.
  EXPECT_NE(kept.output.find("INFO: start load image file " + keptStaging + "000000-a.jpg\n"),
            std::string::npos)
      << kept.output;
  EXPECT_EQ(kept.status, 0);
  const auto keptPdf = ReadPdf(program.dir() / "kept.pdf");
  ASSERT_EQ(keptPdf.pages.size(), 3u);
  EXPECT_EQ(keptPdf.pages[0].image.filter, "/DCTDecode");
  EXPECT_TRUE(keptPdf.pages[1].image.samples == pdf.pages[1].image.samples);
  EXPECT_TRUE(keptPdf.pages[2].image.samples == pdf.pages[2].image.samples);
  EXPECT_EQ(Snapshot(in), before);
  EXPECT_TRUE(program.StagingEntries().empty());
}

// "-p" holds on every page: each page of a multi-page TIFF at its own resolution, which
// the staged PNGs carry, and a kept JPEG turned upright.
TEST(ConsoleRun, PageSizeHoldsForEveryPageOfEveryInput) {
  Program program;
  const std::string in = program.dir() / "in";
  mkdir(in.c_str(), 0755);
  std::vector<testing::TiffPage> document(2);
  for (auto& page : document) {
    page.recipe.width = 300;
    page.recipe.height = 150;
    page.recipe.samples.assign(300 * 150 * 3, 80);
  }
  // Both pages are 300 pixels wide: at 150 dpi that is 2 inches, 144 points, and at 300 dpi 1
  // inch, 72 points, as the expected sizes below say.
  document[0].recipe.xResolution = document[0].recipe.yResolution = 150;
  document[1].recipe.xResolution = document[1].recipe.yResolution = 300;
  ASSERT_TRUE(testing::WriteTiffPages(in + "/a.tif", document));
  WriteFile(in + "/b.jpg",
            testing::InsertAfterSoi(testing::MakeJpeg(72, 144, testing::JpegColour::kGrey,
                                                      std::vector<uint8_t>(72 * 144, 30)),
                                    testing::ExifResolutionSegment(8, 72, 72, 2)));
  // "Picture" is accepted although the grammar is written in lower case.
  const RunResult run = program.Start({"-i", in, "-p", "Picture", "-j", "keep"});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto pdf = ReadPdf(in + ".pdf");
  ASSERT_EQ(pdf.pages.size(), 3u);
  // The JPEG is 72 by 144 pixels but its page is expected to be 144 by 72 points, its sides
  // swapped.
  const double sizes[3][2] = {{144, 72}, {72, 36}, {144, 72}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(pdf.pages[i].mediaBox[2], sizes[i][0], 0.05) << i;  // pHYs counts whole pixels a metre
    EXPECT_NEAR(pdf.pages[i].mediaBox[3], sizes[i][1], 0.05) << i;
  }
  EXPECT_EQ(pdf.pages[2].image.filter, "/DCTDecode");
  ASSERT_EQ(program.Start({"-i", in, "-p", "a4", "-o", program.dir() / "a4.pdf"}).status, 0);
  for (const auto& page : ReadPdf(program.dir() / "a4.pdf").pages) {
    // The sides of A4 in points, with the long side as the width, for every page.
    EXPECT_NEAR(page.mediaBox[2], 841.89, 0.01);
    EXPECT_NEAR(page.mediaBox[3], 595.276, 0.01);
  }
  EXPECT_TRUE(program.StagingEntries().empty());
}

// Every kind of page, searchable and archival at once: the words are where a reader finds
// them, PDFBox's PDF/A-1b preflight accepts the file, and each page looks as it does in the
// ordinary PDF.
TEST(ConsoleRun, SearchableArchivalPdfsHoldEveryKindOfPage) {
  Program program;
  const std::string in = program.dir() / "in";
  mkdir(in.c_str(), 0755);
  TempDir scratch;
  const std::vector<std::string> lines = {"Invoice 4711 dated 12 March 2024",
                                          "Total amount due within thirty days"};
  // The a- to h- prefixes fix the page order: the text page comes first, which is the page
  // pdftotext reads below.
  std::filesystem::copy_file(testing::MakeTextPicture(scratch, lines), in + "/a-text.png");
  const std::vector<uint8_t> colours = MakePicture(40, 30, 3, 5).samples;
  WriteFile(in + "/b-photo.jpg",
            testing::InsertAfterSoi(testing::MakeJpeg(40, 30, testing::JpegColour::kRgb, colours),
                                    testing::ExifSegment(6)));
  const std::vector<uint8_t> inks(40 * 30 * 3, 60);
  // The same inks twice: once with no profile, and once under the printer's profile.
  WriteFile(in + "/c-cmyk.jpg", testing::MakeJpeg(40, 30, testing::JpegColour::kCmyk, inks));
  WriteFile(in + "/d-cmyk-profiled.jpg",
            testing::InsertAfterSoi(testing::MakeJpeg(40, 30, testing::JpegColour::kCmyk, inks),
                                    testing::IccSegments(testing::PrinterCmykProfile(), 3)));
  testing::PngSpec wide;
  wide.width = 40;
  wide.height = 30;
  wide.profile = testing::MakeProfile(testing::TestProfile::kDisplayP3);  // version 4
  WriteFile(in + "/e-p3.png", testing::MakePng(wide));
  testing::PngSpec palette = wide;
  palette.colourType = 3;
  palette.palette = {0, 0, 0, 200, 30, 30, 30, 200, 30, 250, 250, 250};
  palette.profile.clear();
  WriteFile(in + "/f-palette.png", testing::MakePng(palette));
  testing::PngSpec clear = wide;
  clear.colourType = 6;
  clear.profile.clear();
  WriteFile(in + "/g-alpha.png", testing::MakePng(clear));
  testing::PngSpec grey = wide;
  grey.colourType = 0;
  grey.profile = testing::MakeProfile(testing::TestProfile::kGrey22);
  WriteFile(in + "/h-grey.png", testing::MakePng(grey));

  RunOptions options;
  // A fixed time for the archival metadata, and standard error kept apart so it can be checked to
  // be empty.
  options.environment = {"SOURCE_DATE_EPOCH=1765000000"};
  options.separateErrors = true;
  const std::vector<std::string> words = {"-i", in, "-t", "eng", "-a", "pdfa", "-j", "keep"};
  const RunResult run = program.Start(words, options);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.errors, "");
  int pages = 0;
  // Counts the lines that report the words read on an image: one for each of the eight pages.
  for (const std::string& line : run.lines)
    pages += line.rfind("INFO: read ", 0) == 0 &&
             line.find(" words on image file ") != std::string::npos;
  EXPECT_EQ(pages, 8) << run.output;
  const std::string text =
      testing::RunCommand("pdftotext -f 1 -l 1 '" + in + ".pdf' - 2>/dev/null");
  for (const char* word : {"Invoice", "4711", "March", "Total", "thirty"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  // The title is the output's file name without .pdf, here the folder's name.
  EXPECT_EQ(ReadPdf(in + ".pdf").info.at("/Title"), "in");

  // Skipped without complaint when no preflight could be run.
  const testing::PreflightVerdict verdict = testing::RunPdfaPreflight(in + ".pdf", scratch.path());
  if (verdict.ran) {
    EXPECT_TRUE(verdict.valid) << verdict.output;
  }


  // Language data that does not load: every page keeps its picture, with a warning.
  const std::string tessdata = program.dir() / "tessdata";
  // An English model that cannot be loaded: the run still exits 0 with nothing on standard error,
  // eight pages, and one warning for each page.
  mkdir(tessdata.c_str(), 0755);
  WriteFile(tessdata + "/eng.traineddata", "not a model");
  // The earlier environment, fixed time included, still applies.
  options.environment.push_back("TESSDATA_PREFIX=" + tessdata);
  const RunResult unread = program.Start(
      {"-i", in, "-t", "eng", "-j", "keep", "-o", program.dir() / "unread.pdf"}, options);
  EXPECT_EQ(unread.status, 0);
  EXPECT_EQ(unread.errors, "");
  EXPECT_EQ(ReadPdf(program.dir() / "unread.pdf").pages.size(), 8u);
  const std::string warning = "WARNING: cannot read the text of image file ";
  EXPECT_EQ(std::count_if(unread.lines.begin(), unread.lines.end(),
                          [&](const std::string& line) { return line.rfind(warning, 0) == 0; }),
            8)
      << unread.output;

  // Page by page against the ordinary PDF, through the profiles as a viewer draws them. A
  // CMYK JPEG without a profile has no colours of its own (readers draw DeviceCMYK each
  // their own way): the archival page takes the program's own, those of the lossless page.
  for (const char* name : {"b-photo.jpg", "c-cmyk.jpg", "d-cmyk-profiled.jpg", "e-p3.png",
                           "f-palette.png", "g-alpha.png", "h-grey.png"}) {
    SCOPED_TRACE(name);
    const std::string picture = in + "/" + name;
    // Only the CMYK JPEG without a profile is decoded for its ordinary PDF, following the comment
    // above; the archival run always keeps JPEGs.
    const char* ordinary = std::string(name) == "c-cmyk.jpg" ? "decode" : "keep";
    ASSERT_EQ(program.Start({"-i", picture, "-j", ordinary, "-o", scratch / "plain.pdf"}).status,
              0);
    ASSERT_EQ(
        program.Start({"-i", picture, "-j", "keep", "-a", "pdfa", "-o", scratch / "a.pdf"}).status,
        0);
    const std::string plain = testing::RenderManaged(scratch / "plain.pdf", scratch.path());
    const std::string archival = testing::RenderManaged(scratch / "a.pdf", scratch.path());
    // Renders of equal size show that the two pages have the same size.
    ASSERT_EQ(plain.size(), archival.size());
    ASSERT_FALSE(plain.empty());
    // Sums the absolute difference of every byte of the two renders; the mean must stay within 3.
    double difference = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      difference += std::abs(static_cast<uint8_t>(plain[i]) - static_cast<uint8_t>(archival[i]));
    EXPECT_LE(difference / static_cast<double>(plain.size()), 3);
  }
  EXPECT_TRUE(program.StagingEntries().empty());
}

TEST(ConsoleRun, EveryInputKeepsItsPageAndBareNamesWorkInTheCurrentFolder) {
  Program program;
  const std::string in = program.dir() / "in";
  mkdir(in.c_str(), 0755);
  ASSERT_TRUE(WritePicture(MakePicture(20, 10, 3, 1), "BMP", in + "/a.bmp"));
  ASSERT_TRUE(WritePicture(MakePicture(20, 10, 3, 2), "JPEG", in + "/a.jpg"));
  ASSERT_TRUE(WritePicture(MakePicture(20, 10, 3, 3), "PNG", in + "/a.png"));
  // Every page of a multi-page TIFF, in place among the others.
  std::vector<testing::TiffPage> document;
  for (uint32_t width : {11, 12, 13}) {
    // Each TIFF page is given its own width and a fill of width * 10 (110, 120, 130), so its page
    // can be told by its width.
    testing::TiffRecipe recipe{width, 9, 1, 8, false, 0, {}, 0, false, {}};
    recipe.samples.assign(size_t{width} * 9, static_cast<uint8_t>(width * 10));
    document.push_back({recipe, false, false});
  }
  ASSERT_TRUE(testing::WriteTiffPages(in + "/b.tif", document));
  ASSERT_TRUE(WritePicture(MakePicture(21, 10, 3, 4), "BMP", in + "/c.bmp"));
  // The unknown "-x y" is no mistake here: the run goes on.
  const RunResult all = program.Start({"-x", "y", "-i", in, "-o", program.dir() / "all.pdf"});
  // Five files give seven images, because the TIFF counts once for each of its three pages.
  EXPECT_EQ(all.lines[6], "INFO: 7 image files loaded");
  const auto pages = ReadPdf(program.dir() / "all.pdf").pages;
  ASSERT_EQ(pages.size(), 7u);
  // The three a.* files come in the order bmp, jpg, png, then every TIFF page in place, then
  // c.bmp.
  const int widths[] = {20, 20, 20, 11, 12, 13, 21};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(pages[i].image.width, widths[i]) << "page " << i + 1;
  EXPECT_NE(all.output.find("INFO: add page 7 to PDF file"), std::string::npos);

  RunOptions inFolder;
  // Relative names are taken from the run's current folder: the default output a.pdf and the bare
  // -o both land in it.
  inFolder.cwd = in;
  const RunResult bare = program.Start({"-i", "a.jpg"}, inFolder);
  EXPECT_EQ(bare.status, 0) << bare.output;
  EXPECT_EQ(ReadPdf(in + "/a.pdf").pages.size(), 1u);
  EXPECT_EQ(program.Start({"-i", "a.png", "-o", "bare.pdf"}, inFolder).status, 0);
  EXPECT_EQ(ReadPdf(in + "/bare.pdf").pages.size(), 1u);
}

TEST(ConsoleRun, FailuresExitOneAndLeaveNoStagingBehind) {
  Program program;
  const std::string empty = program.dir() / "empty";
  mkdir(empty.c_str(), 0755);
  // An empty folder gives the loading line and an error, with status 1.
  const RunResult none = program.Start({"-i", empty});
  EXPECT_EQ(none.lines, WithBanner({"INFO: load images files from directory",
                                    "ERROR: cannot found image files"}));
  EXPECT_EQ(none.status, 1);

  // Decodable, but not one of the accepted extensions.
  ASSERT_TRUE(WritePicture(MakePicture(8, 8, 3, 1), "JPEG", program.dir() / "photo.jpe"));
  EXPECT_EQ(program.Start({"-i", program.dir() / "photo.jpe"}).status, 1);

  ASSERT_TRUE(WritePicture(MakePicture(8, 8, 3, 1), "PNG", program.dir() / "p.png"));
  const std::string missingFolder = program.dir() / "no/such/out.pdf";
  const RunResult unsaved = program.Start({"-i", program.dir() / "p.png", "-o", missingFolder});
  // The save into a folder that does not exist fails at the end: a warning, the error, then the
  // 100% progress line.
  EXPECT_EQ(std::vector<std::string>(unsaved.lines.end() - 3, unsaved.lines.end()),
            (std::vector<std::string>{"WARNING: error_no=1017, detail_no=2",
                                      "ERROR: cannot save PDF to file " + missingFolder,
                                      "INFO: current progress is 100%"}));
  EXPECT_EQ(unsaved.status, 1);

  // A folder as the output fails before any staging.
  const RunResult intoFolder = program.Start({"-i", program.dir() / "p.png", "-o", empty});
  // A folder as the output is refused before any staging: only these two lines follow the banner,
  // and the folder is left in place.
  EXPECT_EQ(intoFolder.lines, WithBanner({"WARNING: error_no=1017, detail_no=21",
                                          "ERROR: cannot save PDF to file " + empty}));
  EXPECT_EQ(intoFolder.status, 1);
  EXPECT_TRUE(std::filesystem::is_directory(empty));

  // Names are bytes: invalid UTF-8 and blanks pass through unharmed.
  const std::string odd = program.dir() / "sc\xff\xfe an.png";
  std::filesystem::copy_file(program.dir() / "p.png", odd);
  const RunResult oddRun = program.Start({"-i", odd});
  EXPECT_EQ(oddRun.status, 0);
  EXPECT_EQ(ReadPdf(program.dir() / "sc\xff\xfe an.pdf").pages.size(), 1u);

  // Nothing loadable: no PDF at all, and an existing one stays as it was.
  const std::string broken = program.dir() / "broken";
  mkdir(broken.c_str(), 0755);
  // Only the PNG signature: nothing loads, so the existing output keeps its contents.
  WriteFile(broken + "/x.png", "\x89PNG\r\n\x1a\n but nothing more");
  WriteFile(broken + ".pdf", "old");
  EXPECT_EQ(program.Start({"-i", broken}).status, 1);
  EXPECT_EQ(ReadFile(broken + ".pdf"), "old");
  EXPECT_TRUE(program.StagingEntries().empty());
}

TEST(ConsoleRun, StagingFoldersNeverCollideAndFallBackToTheCache) {
  Program program;
  ASSERT_TRUE(WritePicture(MakePicture(8, 8, 3, 1), "PNG", program.dir() / "p.png"));
  // The staging root is made by hand so that folders can be placed in it before the run.
  mkdir(program.stagingRoot().c_str(), 0755);
  // Earlier runs of this second and the next few still hold their folders.
  std::vector<std::string> held;
  // Staging folders are named by local time as YYYYmmdd-HHMMSS; the folders for this second and
  // the next two are taken, so the run finds its stamp taken whichever of these seconds it starts
  // in.
  for (int ahead = 0; ahead < 3; ++ahead) {
    const time_t when = std::time(nullptr) + ahead;
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime(&when));
    held.push_back(program.stagingRoot() + stamp);
    mkdir(held.back().c_str(), 0755);
  }
  const RunResult run = program.Start({"-i", program.dir() / "p.png"});
  EXPECT_EQ(run.status, 0) << run.output;
  // A stamp is 15 characters long; right after the run's stamp must come "-2/", a suffix added to
  // a name that is already taken.
  EXPECT_EQ(Program::StagingFolderOf(run).substr(held[0].size() - 15).find("-2/"), 15u)
      << Program::StagingFolderOf(run);
  for (const std::string& folder : held) EXPECT_TRUE(FileExists(folder));
  // Emptied so that the root can be removed with rmdir below.
  for (const std::string& folder : held) rmdir(folder.c_str());

  // A program folder whose "tmp" cannot be a folder: the user's cache folder is used.
  rmdir(program.stagingRoot().c_str());
  // A plain file now stands where the staging root was, so no staging folder can be made there.
  WriteFile(program.dir() / "bin/tmp", "in the way");
  RunOptions cached;
  cached.environment = {"XDG_CACHE_HOME=" + (program.dir() / "cache")};
  const RunResult fallback = program.Start({"-i", program.dir() / "p.png"}, cached);
  EXPECT_EQ(fallback.status, 0) << fallback.output;
  EXPECT_EQ(Program::StagingFolderOf(fallback).rfind(program.dir() / "cache/brannock/tmp/", 0), 0u);
  // The staging folder made under the cache folder is removed again, leaving its parent empty.
  EXPECT_TRUE(std::filesystem::is_empty(program.dir() / "cache/brannock/tmp"));
}

struct termios CanonicalTerminal() {
  // Line mode with signals and no echo, 8-bit characters and a fixed speed; character 3 (Ctrl-C)
  // interrupts, and a read returns after at least one character.
  struct termios mode {};
  mode.c_iflag = ICRNL;
  mode.c_oflag = OPOST | ONLCR;
  mode.c_cflag = CS8 | CREAD;
  mode.c_lflag = ICANON | ISIG;  // no echo, so typed keys do not mix with the output
  mode.c_cc[VINTR] = 3;
  mode.c_cc[VMIN] = 1;
  cfsetispeed(&mode, B38400);
  cfsetospeed(&mode, B38400);
  return mode;
}

TEST(ConsoleRun, StopKeyReadsOneKeyPerImageAndOnlyLowerCaseQStops) {
  Program program;
  const std::string in = program.dir() / "in";
  mkdir(in.c_str(), 0755);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        WritePicture(MakePicture(16, 16, 3, i), "PNG", in + "/" + std::to_string(i) + ".png"));

  RunOptions terminal;
  terminal.input = Input::kTerminal;
  terminal.terminal = CanonicalTerminal();
  // One key is read after each image: x and upper-case Q go on, q stops, so only two pages are
  // written and the run still exits 0.
  terminal.typed = "xQq";  // typed before the run: read one per image
  const RunResult stopped = program.Start({"-i", in}, terminal);
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(ReadPdf(in + ".pdf").pages.size(), 2u);
  // The terminal is left as the test set it: canonical, without echo.
  EXPECT_EQ(stopped.terminalAfter.c_lflag & (ICANON | ECHO), ICANON);

  // A q on the first read stops before any page, so there is nothing to save: status 1 and no
  // file.
  terminal.typed = "q";
  const RunResult early = program.Start({"-i", in, "-o", program.dir() / "none.pdf"}, terminal);
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.lines[early.lines.size() - 2],
            "ERROR: cannot save PDF to file " + (program.dir() / "none.pdf"));
  EXPECT_FALSE(FileExists(program.dir() / "none.pdf"));

  // Piped input is no keyboard: never read, never a stop.
  RunOptions piped;
  piped.input = Input::kPipe;
  // A pipe's bytes are never read: all five pages are written, and all three q's are still in the
  // pipe afterwards.
  piped.typed = "qqq";
  const RunResult run = program.Start({"-i", in, "-o", program.dir() / "piped.pdf"}, piped);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadPdf(program.dir() / "piped.pdf").pages.size(), 5u);
  EXPECT_EQ(run.pipeLeft, "qqq");
}

TEST(ConsoleRun, InterruptRestoresTheTerminalAndRemovesStaging) {
  Program program;
  const std::string in = program.dir() / "in";
  mkdir(in.c_str(), 0755);
  // Noise does not compress, so the save of the last moment takes a while.
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(WritePicture(samples::MakeNoise(1200, 1200, i + 7), "BMP",
                             in + "/" + std::to_string(i) + ".bmp"));
  // While staging, and while the PDF is being saved.
  const std::pair<int, const char*> moments[] = {{SIGTERM, "load images files from directory"},
                                                 {SIGINT, "load images files from directory"},
                                                 {SIGHUP, "load images files from directory"},
                                                 {SIGTERM, "add image file to current page"}};
  for (const auto& [signal, moment] : moments) {
    RunOptions terminal;
    terminal.input = Input::kTerminal;
    terminal.terminal = CanonicalTerminal();
    bool sent = false;
    const std::string trigger = moment;
    // Called with the output gathered so far; it sends the signal once, when the trigger has
    // appeared often enough.
    terminal.watch = [&](const std::string& output, pid_t child) {
      // For the save: the twelfth page is drawn, the save comes next.
      size_t seen = 0;
      for (size_t at = output.find(trigger); at != std::string::npos;
           at = output.find(trigger, at + 1))
        ++seen;
      // Each page prints the trigger line once, so its twelfth appearance means the save is next.
      const size_t needed = trigger == "add image file to current page" ? 12 : 1;
      if (!sent && seen >= needed) {
        kill(child, signal);
        sent = true;
      }
    };
    const RunResult run = program.Start({"-i", in}, terminal);
    // The run ends with 128 plus the signal's number, restores the terminal, removes staging, and
    // leaves no PDF.
    EXPECT_EQ(run.status, 128 + signal) << run.output;
    EXPECT_EQ(run.terminalAfter.c_lflag & (ICANON | ECHO), ICANON);
    EXPECT_TRUE(program.StagingEntries().empty()) << signal;
    EXPECT_FALSE(FileExists(in + ".pdf"));
    // No entry whose name starts with ".brannock-" may be left in the program folder.
    for (const auto& entry : std::filesystem::directory_iterator(program.dir().path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".brannock-", 0), std::string::npos);
  }

  // An interrupt at any moment around the making and the removal of the staging folder: an
  // interrupt during the removal at the end left the folder behind.
  const std::string one = program.dir() / "one";
  mkdir(one.c_str(), 0755);
  ASSERT_TRUE(WritePicture(MakePicture(40, 30, 3, 1), "PNG", one + "/a.png"));
  for (const char* trigger : {"Tarnwell 2.06 started", "INFO: current progress is 100%"}) {
    // usleep takes microseconds: an interrupt from 0 to 4 ms after the banner or after the last
    // progress line.
    for (int delay : {0, 50, 100, 200, 400, 700, 1000, 1500, 2500, 4000}) {
      RunOptions options;
      bool sent = false;
      options.watch = [&](const std::string& output, pid_t child) {
        if (sent || output.find(trigger) == std::string::npos) return;
        usleep(static_cast<useconds_t>(delay));
        kill(child, SIGINT);
        sent = true;
      };
      const RunResult run = program.Start({"-i", one, "-o", program.dir() / "one.pdf"}, options);
      // The run may finish before the signal arrives, so either status passes; the staging root
      // must be empty either way.
      EXPECT_TRUE(run.status == 0 || run.status == 128 + SIGINT) << run.status;
      EXPECT_TRUE(program.StagingEntries().empty()) << trigger << " + " << delay << " us";
    }
  }
}

}  // namespace
}  // namespace brannock

namespace brannock {
namespace {

// Runs the program once per argument list, all at the same time; returns the exit statuses.
std::vector<int> RunTogether(const std::string& exe,
                             const std::vector<std::vector<std::string>>& runs) {
  // All children are started before any is waited for, so the runs overlap; the statuses come back
  // in the order of `runs`.
  std::vector<pid_t> children;
  for (const auto& words : runs) {
    const pid_t child = fork();
    if (child == 0) {
      // The child's input and output go to /dev/null, and its argv[0] is "brannock"; if execv
      // returns, status 98 marks a run that never started.
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv = {const_cast<char*>("brannock")};
      for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(98);
    }
    children.push_back(child);
  }
  std::vector<int> statuses;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    // A normal exit gives its code; a death by signal gives 128 plus the signal's number.
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

TEST(ConsoleRun, ManyRunsAtOnceEachSucceedAndShareNothing) {
  Program program;
  std::vector<std::vector<std::string>> runs;
  for (int folder = 0; folder < 8; ++folder) {
    const std::string in = program.dir() / ("in" + std::to_string(folder));
    mkdir(in.c_str(), 0755);
    // The folders hold folder % 3 + 1 pictures: 1, 2, 3, 1, 2, 3, 1, 2.
    for (int i = 0; i <= folder % 3; ++i)
      ASSERT_TRUE(WritePicture(MakePicture(64, 48, 3, folder * 10 + i), "PNG",
                               in + "/" + std::to_string(i) + ".png"));
    runs.push_back({"-i", in});
  }
  EXPECT_EQ(RunTogether(program.exe(), runs), std::vector<int>(8, 0));
  for (int folder = 0; folder < 8; ++folder)
    EXPECT_EQ(ReadPdf(program.dir() / ("in" + std::to_string(folder) + ".pdf")).pages.size(),
              size_t(folder % 3 + 1));
  EXPECT_TRUE(program.StagingEntries().empty());

  // Two runs writing one output leave one complete PDF, from one of them.
  const std::string shared = program.dir() / "shared.pdf";
  // in0 holds one picture and in2 three, so a page count of 1 or 3 shows the output came whole
  // from a single run and was never a mix of the two.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(RunTogether(program.exe(), {{"-i", program.dir() / "in0", "-o", shared},
                                          {"-i", program.dir() / "in2", "-o", shared}}),
              std::vector<int>(2, 0));
    const size_t pages = ReadPdf(shared).pages.size();
    EXPECT_TRUE(pages == 1 || pages == 3) << pages;
  }
  // No entry whose name starts with ".shared.pdf" is left beside the output.
  for (const auto& entry : std::filesystem::directory_iterator(program.dir().path()))
    EXPECT_NE(entry.path().filename().string().rfind(".shared.pdf", 0), 0u);
}

}  // namespace
}  // namespace brannock
