// Writes the benchmark's deterministic corpus: photo-like JPEGs (4000 x 3000, quality 90),
// grey scanned pages (2480 x 3508 PNG), RGB screenshots (1920 x 1080 PNG), and on request
// tiny pictures (16 x 16 PNG) by the thousand, a photo with a colour profile, and pages of
// text for text recognition (as one-page PDFs in text-pages/, each with its words in a .txt
// beside it; the benchmark draws them at 300 dpi as a scanner would).
// Usage: make_corpus <folder> <count per set> [photo|scan|screen|icc|tiny|text ...]
#include <hpdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "colour_profile.h"
#include "sample_images.h"

namespace {

using brannock::samples::Picture;

// Pins the value to 0..255 and then truncates toward zero, so 254.9 becomes 254. The noisy sums in
// Photo can fall below 0 or rise above 255.
uint8_t Clamp(double value) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, value))); }

// Smooth gradients, overlapping discs and rectangles, and sensor-like noise.
Picture Photo(uint32_t seed) {
  // Every draw below comes from this one generator in a fixed order, so a seed always gives the
  // same picture. Moving any call to random() or noise changes every pixel after it.
  std::mt19937 random(seed);
  Picture picture{4000, 3000, 3, std::vector<uint8_t>(size_t{4000} * 3000 * 3)};
  struct Shape { double x, y, r; double colour[3]; bool disc; };
  // Each of the 24 shapes has its centre anywhere in the frame and a radius of 80 to 679. A
  // rectangle reaches r to each side and 0.6 r up and down.
  std::vector<Shape> shapes(24);
  for (Shape& shape : shapes) {
    shape = {random() % 4000 * 1.0, random() % 3000 * 1.0, 80.0 + random() % 600,
             {double(random() % 256), double(random() % 256), double(random() % 256)},
             random() % 2 == 0};
  }
  // A normal distribution with a standard deviation of 6 is added to each channel of each pixel,
  // using the same generator as the shapes.
  std::normal_distribution<double> noise(0, 6);
  const double tilt = (random() % 100) / 100.0;
  for (uint32_t y = 0; y < 3000; ++y) {
    for (uint32_t x = 0; x < 4000; ++x) {
      // Red rises from 60 to 180 down the frame and blue falls from 160 to 80, so both are 120 at
      // y = 1500. Green rises across the width, scaled by a tilt of 0 to 0.99.
      double rgb[3] = {60 + 120 * y / 3000.0, 90 + 100 * x / 4000.0 * tilt, 160 - 80 * y / 3000.0};
      for (const Shape& s : shapes) {
        const bool inside = s.disc ? std::hypot(x - s.x, y - s.y) < s.r
                                   : std::abs(x - s.x) < s.r && std::abs(y - s.y) < s.r * 0.6;
        // Each covering shape mixes 45% of its colour in, in list order. A pixel under two shapes
        // keeps 0.55 × 0.55, about 30%, of its gradient.
        if (inside)
          for (int c = 0; c < 3; ++c) rgb[c] = 0.55 * rgb[c] + 0.45 * s.colour[c];
      }
      // Samples are interleaved RGB in rows, three bytes per pixel.
      uint8_t* out = &picture.samples[(size_t{y} * 4000 + x) * 3];
      for (int c = 0; c < 3; ++c) out[c] = Clamp(rgb[c] + noise(random));
    }
  }
  return picture;
}

// A white page with lines of dark word-like strokes and a little paper noise.
Picture Scan(uint32_t seed) {
  std::mt19937 random(seed);
  Picture picture{2480, 3508, 1, std::vector<uint8_t>(size_t{2480} * 3508, 0)};
  std::uniform_int_distribution<int> paper(238, 255);
  // Every sample gets paper noise of 238 to 255 before any stroke is drawn.
  for (auto& sample : picture.samples) sample = static_cast<uint8_t>(paper(random));
  // Lines start every 64 rows from 250, and the last starts at 3258, giving 48 lines. Each line is
  // a band of strokes 30 rows tall.
  for (uint32_t line = 250; line + 40 < 3300; line += 64) {
    uint32_t x = 200 + random() % 40;
    while (x < 2250) {
      // Words are 40 to 199 wide with gaps of 20 to 39. A word that starts before 2250 is clipped
      // at column 2280.
      const uint32_t word = 40 + random() % 160;
      for (uint32_t y = line; y < line + 30; ++y)
        for (uint32_t dx = 0; dx < word && x + dx < 2280; ++dx)
          if ((dx / 3 + y) % 5 < 2 || (random() % 7 == 0))
            picture.samples[size_t{y} * 2480 + x + dx] = static_cast<uint8_t>(20 + random() % 50);
      x += word + 20 + random() % 20;
    }
  }
  return picture;
}

// Flat panels, a title bar and lines of text-like strokes.
Picture Screen(uint32_t seed) {
  std::mt19937 random(seed);
  Picture picture{1920, 1080, 3, std::vector<uint8_t>(size_t{1920} * 1080 * 3)};
  // Red and green are 200 to 249 and blue is 245. The side panel subtracts 40, which stays within
  // a byte because every component is at least 200.
  const uint8_t panel[3] = {uint8_t(200 + random() % 50), uint8_t(200 + random() % 50), 245};
  for (uint32_t y = 0; y < 1080; ++y)
    for (uint32_t x = 0; x < 1920; ++x) {
      uint8_t* out = &picture.samples[(size_t{y} * 1920 + x) * 3];
      const bool bar = y < 40, side = x < 300;
      // The top 40 rows are the title bar (40, 70, 100) even over the side panel. The first 300
      // columns below it are the panel, and the rest is 250.
      for (int c = 0; c < 3; ++c) out[c] = bar ? 40 + c * 30 : side ? panel[c] - 40 : 250;
    }
  // There are 44 lines of strokes, 22 rows apart and 12 rows tall.
  for (uint32_t line = 80; line < 1040; line += 22) {
    uint32_t x = 320 + random() % 30;
    while (x < 1850) {
      const uint32_t word = 20 + random() % 90;
      for (uint32_t y = line; y < line + 12; ++y)
        for (uint32_t dx = 0; dx < word && x + dx < 1900; ++dx)
          if ((dx + y * 3) % 4 != 0) {
            uint8_t* out = &picture.samples[(size_t{y} * 1920 + x + dx) * 3];
            out[0] = out[1] = out[2] = 30;
          }
      x += word + 8;
    }
  }
  return picture;
}

// The first photo twice: as it is, and tagged with a Display P3 profile in an APP2 segment,
// so that the benchmark can time what a profile adds and check that page's pixels.
bool WriteProfilePair(const std::string& dir) {
  const std::string plain = dir + "/photo-plain.jpg";
  // main seeds photo-000 with 1000 × 'h' plus 0, since 'h' is the second letter of "photo". This
  // page therefore has the same pixels as that file.
  if (!brannock::samples::WritePicture(Photo(1000 * 'h'), "JPEG", plain, 90)) return false;
  std::ifstream in(plain, std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Display P3 (primaries 12, sRGB transfer 13), as phones and Macs tag their pictures.
  const std::vector<uint8_t> p3 = brannock::ProfileForCodePoints(12, 13);
  const std::string profile(p3.begin(), p3.end());
  std::string segment = "\xFF\xE2";
  // The big-endian length counts its own 2 bytes and the 14 bytes of identifier and chunk numbers,
  // hence + 16. With one segment, the profile plus 16 must fit in 16 bits.
  segment += static_cast<char>((profile.size() + 16) >> 8);
  segment += static_cast<char>((profile.size() + 16) & 0xFF);
  // The length is given explicitly so that the embedded NUL is kept. The \1\1 marks chunk 1 of 1.
  segment.append("ICC_PROFILE\0\1\1", 14);
  segment += profile;
  std::ofstream out(dir + "/photo-p3.jpg", std::ios::binary);
  // The segment goes right after the 2-byte start-of-image marker, ahead of every other segment.
  out << jpeg.substr(0, 2) << segment << jpeg.substr(2);
  // Returns false when nothing was read back or the write failed.
  return jpeg.size() > 2 && static_cast<bool>(out.flush());
}

// An A4 letter of a title and about 40 lines of English words, numbers and amounts, set in
// DejaVu Sans at 11 points; `words` takes what it says, one word a line.
bool WriteTextPage(uint32_t seed, const std::string& pdfPath, std::string& words) {
  // Common words of English web pages, and those of invoices.
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> words;
    std::istringstream list(
      "the of and to in for is on that by this with you it not or be are from at as your "
      "all have new more an was we will home can us about if page my has search free but "
      "our one other do no information time they site he up may what which their news out "
      "use any there see only so his when contact here business who web also now help get "
      "view online first am been would how were me services some these click its like "
      "service than find price date back top people had list name just over state year day "
      "into email two health world next used go work last most products music buy data "
      "make them should product system post her city add policy number such please "
      "available copyright support message after best software then jan good video well "
      "where info rights public books high school through each links she review years "
      "order very privacy book items company read group need many user said does set under "
      "general research university january mail full map reviews program life know games "
      "way days management part could great united hotel real item international center "
      "must store travel comments made development report off member details line terms "
      "before hotels did send right type because local those using results office "
      "education national invoice amount total account payment due customer");
    for (std::string word; list >> word;) words.push_back(word);
    return words;
  }();
  std::mt19937 random(seed);
  // The deleter frees the document on every return path, early failures included.
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc(HPDF_New(nullptr, nullptr), HPDF_Free);
  if (!doc) return false;
  // The font is embedded (HPDF_TRUE), so the page draws without it installed. A missing file at
  // this fixed path makes the function return false.
  const char* name = HPDF_LoadTTFontFromFile(
      doc.get(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", HPDF_TRUE);
  HPDF_Font font = name ? HPDF_GetFont(doc.get(), name, nullptr) : nullptr;
  if (!font) return false;
  HPDF_Page page = HPDF_AddPage(doc.get());
  HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
  HPDF_Page_BeginText(page);
  // Draws at the 72-point left margin and appends each space-separated piece of the text to words.
  const auto line = [&](double size, double y, const std::string& text) {
    HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(size));
    HPDF_Page_TextOut(page, 72, static_cast<HPDF_REAL>(y), text.c_str());
    for (size_t start = 0; start < text.size();) {
      const size_t space = std::min(text.find(' ', start), text.size());
      words += text.substr(start, space - start) + "\n";
      start = space + 1;
    }
  };
  // The invoice number is always four digits, from 1000 to 9999.
  line(16, 770,
       "Invoice " + std::to_string(1000 + seed % 9000) + " dated " +
           std::to_string(1 + random() % 28) + " March 2024");
  // Lines run from 730 down by 15 while above 80: 44 lines, the last at 85.
  for (double y = 730; y > 80; y -= 15) {
    std::string text;
    // TextWidth measures with the current font and size, and the title left them at 16 points.
    HPDF_Page_SetFontAndSize(page, font, 11);
    for (;;) {
      std::string word = kWords[random() % kWords.size()];
      // About one word in 12 becomes a number. Then one in 20 becomes an amount whose cents run 10
      // to 99, so they always have two digits.
      if (random() % 12 == 0) word = std::to_string(random() % 10000);
      if (random() % 20 == 0)
        word = std::to_string(random() % 5000) + "." + std::to_string(10 + random() % 90);
      // The first word of a line is upper-cased through the ASCII gap of 32. Numbers start below
      // 'a' and stay as they are.
      if (text.empty() && !word.empty() && word[0] >= 'a')
        word[0] = static_cast<char>(word[0] - 32);
      const std::string longer = text.empty() ? word : text + " " + word;
      // 451 points is the A4 width of 595 minus two 72-point margins. The word that overflows is
      // dropped.
      if (HPDF_Page_TextWidth(page, longer.c_str()) > 451) break;
      text = longer;
    }
    // The full stop joins the last word in the .txt, since pieces are split only at spaces.
    line(11, y, text + ".");
  }
  HPDF_Page_EndText(page);
  return HPDF_SaveToFile(doc.get(), pdfPath.c_str()) == HPDF_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_corpus <folder> <count> [photo|scan|screen|icc|tiny ...]\n");
    return 2;
  }
  const std::string folder = argv[1];
  // atoi gives 0 for a word that is not a number, so no files are written then, except for icc.
  const int count = std::atoi(argv[2]);
  std::vector<std::string> sets;
  for (int i = 3; i < argc; ++i) sets.push_back(argv[i]);
  if (sets.empty()) sets = {"photo", "scan", "screen"};
  for (std::string set : sets) {
    // Renamed so that the folder name and the branch below match "text-pages".
    if (set == "text") set = "text-pages";
    const std::string dir = folder + "/" + set;
    // mkdir results are ignored, so existing folders are fine. Any other failure shows up when a
    // file is written.
    mkdir(folder.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    // The icc set ignores the count and writes its two files once.
    if (set == "icc") {
      if (!WriteProfilePair(dir)) return 1;
      continue;
    }
    if (set == "text-pages") {
      for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/text-%03d", i);
        std::string words;
        if (!WriteTextPage(static_cast<uint32_t>(1000 * 't' + i), dir + name + ".pdf", words)) {
          std::fprintf(stderr, "cannot write %s%s.pdf\n", dir.c_str(), name);
          return 1;
        }
        std::ofstream(dir + name + ".txt") << words;
      }
      continue;
    }
    for (int i = 0; i < count; ++i) {
      char name[64];
      // The seed is the second letter of the set name times 1000, plus the index. For example,
      // photo-002 gets 104002.
      const uint32_t seed = 1000 * (set[1]) + i;
      bool ok = false;
      if (set == "photo") {
        std::snprintf(name, sizeof name, "/photo-%03d.jpg", i);
        ok = brannock::samples::WritePicture(Photo(seed), "JPEG", dir + name, 90);
      } else if (set == "tiny") {
        std::snprintf(name, sizeof name, "/tiny-%05d.png", i);
        ok = brannock::samples::WritePicture(brannock::samples::MakePicture(16, 16, 3, seed), "PNG",
                                             dir + name);
      } else if (set == "scan") {
        std::snprintf(name, sizeof name, "/scan-%03d.png", i);
        ok = brannock::samples::WritePicture(Scan(seed), "PNG", dir + name);
      } else {
        std::snprintf(name, sizeof name, "/screen-%03d.png", i);
        ok = brannock::samples::WritePicture(Screen(seed), "PNG", dir + name);
      }
      // Stops at the first file that fails, with status 1; a usage error exits with 2.
      if (!ok) {
        std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
        return 1;
      }
    }
  }
  return 0;
}
