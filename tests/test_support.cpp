/*
 * Test helpers that build PNG files, read and write whole files, decode PNGs with libpng, parse
 * PDFs with qpdf and run outside tools (pdftoppm, mutool, a Java PDF/A validator), capturing what
 * they print. MakePng fills in PatternSamples when a recipe brings no samples, and
 * MakeHugeHeaderPng writes its chunks by hand so it can state sizes that libpng would refuse.
 * ReadPdf turns a PDF into a PdfReport of pages, each with its content placement and one image,
 * and ImageAsRgb expands such an image's samples into RGB bytes for comparison. TempDir gives a
 * test its own folder, and its destructor unmounts and deletes everything under it. ReadPpm
 * deletes each rendered picture once read, so the render helpers can reuse fixed names in a work
 * folder.
 */
#include "test_support.h"

#include <hpdf.h>

// Defined before any qpdf header is included, so qpdf's stream-data calls return
// std::shared_ptr<Buffer>, the type StreamText and ReadPdf hold.
#define POINTERHOLDER_TRANSITION 4
#include <png.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>
#include <sstream>
#include <stdexcept>

namespace brannock::testing {

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/brannock-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own buffer; a
  // failure throws rather than leaving the test without a folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  // The trailing slash keeps the mount-point prefix match in the destructor from catching a
  // sibling folder whose name merely starts the same way.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  // A test's small disks are mounted inside the folder; a mount point cannot be removed.
  std::ifstream mounts("/proc/self/mounts");
  std::vector<std::string> inside;
  // Each line gives the device and mount point as its first two words; the rest of the line is
  // read and dropped.
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
    if (point.rfind(path_, 0) == 0) inside.push_back(point);
  // Unmounted in reverse of the order listed, so a mount nested inside another goes before its
  // parent; MNT_DETACH lets a busy mount go too.
  for (auto point = inside.rbegin(); point != inside.rend(); ++point)
    umount2(point->c_str(), MNT_DETACH);
  std::error_code ignored;
  // Owner permissions are added back so remove_all can enter folders a test made unreadable;
  // errors are ignored because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

static int Channels(int colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Example: width 9, colour type 4, depth 16 gives 9 × 2 × 16 = 288 bits, so 36 bytes per row;
// partial bytes round up. The row term in each value keeps rows from repeating one another.
std::vector<uint8_t> PatternSamples(const PngSpec& recipe) {
  const size_t rowBytes =
      (size_t{recipe.width} * Channels(recipe.colourType) * recipe.bitDepth + 7) / 8;
  std::vector<uint8_t> samples(rowBytes * recipe.height);
  // The palette's entry count bounds the indexes, so a palette recipe needs at least one full
  // palette entry.
  const int entries = recipe.colourType == 3 ? static_cast<int>(recipe.palette.size() / 3) : 256;
  for (size_t i = 0; i < samples.size(); ++i) {
    uint8_t value = static_cast<uint8_t>(i * 37 + (i / rowBytes) * 11);
    if (recipe.colourType == 3 && recipe.bitDepth == 8)
      value = static_cast<uint8_t>(value % entries);
    samples[i] = value;
  }
  if (recipe.colourType == 3 && recipe.bitDepth < 8) {
    // Keep every packed index below the palette's size.
    const int perByte = 8 / recipe.bitDepth;
    // Every byte is rebuilt from packed indexes. Example: depth 2 and three entries give four
    // indexes per byte; byte 0 packs 0, 1, 2, 0 into 0x18.
    for (size_t i = 0; i < samples.size(); ++i) {
      uint8_t packed = 0;
      for (int k = 0; k < perByte; ++k)
        packed = static_cast<uint8_t>(packed << recipe.bitDepth | ((i + k) % entries));
      samples[i] = packed;
    }
  }
  return samples;
}

static void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  // libpng's write callback: MakePng hands it the output string as the I/O pointer, so every piece
  // libpng writes is appended there.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// The recipe is taken by value, so filling in pattern samples leaves the caller's recipe
// unchanged.
std::string MakePng(PngSpec recipe) {
  if (recipe.samples.empty()) recipe.samples = PatternSamples(recipe);
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error after this point, and the error becomes an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng");
  png_set_write_fn(png, &bytes, AppendToString, nullptr);
  png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bitDepth, recipe.colourType,
               recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  std::vector<png_color> palette;
  // Palette bytes are grouped in threes; one or two trailing bytes are dropped.
  for (size_t i = 0; i + 2 < recipe.palette.size(); i += 3)
    palette.push_back({recipe.palette[i], recipe.palette[i + 1], recipe.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!recipe.trns.empty()) {
    if (recipe.colourType == 3) {
      png_set_tRNS(png, info, recipe.trns.data(), static_cast<int>(recipe.trns.size()), nullptr);
    } else {
      // Outside palettes the first two bytes form a big-endian 16-bit grey key, so {0, 7} means
      // grey 7; with six bytes, red takes that same value and green and blue the next two pairs.
      png_color_16 colour{};
      colour.gray = static_cast<png_uint_16>(recipe.trns[0] << 8 | recipe.trns[1]);
      if (recipe.trns.size() >= 6) {
        colour.red = colour.gray;
        colour.green = static_cast<png_uint_16>(recipe.trns[2] << 8 | recipe.trns[3]);
        colour.blue = static_cast<png_uint_16>(recipe.trns[4] << 8 | recipe.trns[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  if (!recipe.profile.empty()) {
    // Written by hand: libpng refuses profiles that other writers store, such as an RGB
    // profile on a grey picture.
    png_write_info_before_PLTE(png, info);
    // Profile name, its terminating zero and a zero compression method byte, followed by the zlib
    // stream.
    std::vector<uint8_t> body = {'t', 'e', 's', 't', 0, 0};
    uLongf packed = compressBound(static_cast<uLong>(recipe.profile.size()));
    body.resize(6 + packed);
    compress(body.data() + 6, &packed, recipe.profile.data(),
             static_cast<uLong>(recipe.profile.size()));
    // compress shrinks packed to the real compressed size, which trims the buffer sized by
    // compressBound.
    body.resize(6 + packed);
    static constexpr png_byte kName[5] = {'i', 'C', 'C', 'P', 0};
    png_write_chunk(png, kName, body.data(), body.size());
  }
  // A pHYs chunk is written only when physX is nonzero.
  if (recipe.physX) png_set_pHYs(png, info, recipe.physX, recipe.physY, recipe.physUnit);
  png_write_info(png, info);
  // Row length comes from dividing the samples by the height, so given samples must be height rows
  // of equal length.
  const size_t rowBytes = recipe.samples.size() / recipe.height;
  std::vector<png_bytep> rows(recipe.height);
  for (uint32_t y = 0; y < recipe.height; ++y) rows[y] = recipe.samples.data() + rowBytes * y;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// Builds a chunk without libpng: big-endian length, type, body, then a CRC over type and body.
static std::string Chunk(const char* type, const std::string& body) {
  std::string out;
  const uint32_t length = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(length >> shift);
  out += type;
  out += body;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
  return out;
}

// The header states any width and height, zero or huge, while IDAT always carries the same 1000
// zero bytes, so the data seldom matches the stated size.
std::string MakeHugeHeaderPng(uint32_t width, uint32_t height) {
  std::string header;
  for (uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  const std::string raw(1000, '\0');
  std::string packed(compressBound(raw.size()), '\0');
  uLongf packedSize = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(packedSize);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", packed) +
         Chunk("IEND", "");
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Truncates any existing file; a failed open or write is not reported.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat counts a dangling symbolic link as existing.
  return lstat(path.c_str(), &info) == 0;
}

DecodedPng DecodePng(const std::string& path) {
  DecodedPng decoded;
  const std::string bytes = ReadFile(path);
  if (bytes.size() > 25) {
    // Fixed offsets into IHDR: 8 signature bytes, then 8 of chunk length and type, then 8 of width
    // and height.
    decoded.bitDepth = static_cast<uint8_t>(bytes[24]);
    decoded.colourType = static_cast<uint8_t>(bytes[25]);
  }
  // The same bytes are decoded twice with libpng's simplified API, once to RGB and once to grey; a
  // colour type of -1 marks any failure.
  for (auto [format, target] :
       {std::pair<uint32_t, std::string*>{PNG_FORMAT_RGB, &decoded.rgb},
        std::pair<uint32_t, std::string*>{PNG_FORMAT_GRAY, &decoded.grey}}) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
      decoded.colourType = -1;
      return decoded;
    }
    image.format = format;
    // The buffer size depends on the format, so the format is set before sizing; a stride of 0
    // means tightly packed rows.
    target->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, target->data(), 0, nullptr))
      decoded.colourType = -1;
  }
  return decoded;
}

static std::string StreamText(QPDFObjectHandle stream) {
  // Decodes every filter; throws when qpdf cannot decode one, which ReadPdf catches for image
  // samples.
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

static std::string NameOrEmpty(QPDFObjectHandle object) {
  // A filter or colour space may be a one-element array; longer arrays and non-names give an empty
  // string.
  if (object.isArray() && object.getArrayNItems() == 1) object = object.getArrayItem(0);
  return object.isName() ? object.getName() : std::string();
}

PdfReport ReadPdf(const std::string& path) {
  PdfReport report;
  QPDF pdf;
  try {
    // A file qpdf cannot open gives a report with opened left false and no pages.
    pdf.processFile(path.c_str());
  } catch (const std::exception&) {
    return report;
  }
  report.opened = true;
  report.version = pdf.getPDFVersion();
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  if (info.isDictionary()) {
    for (const auto& key : info.getKeys())
      report.info[key] = info.getKey(key).isString() ? info.getKey(key).getUTF8Value() : "?";
  }
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  for (QPDFPageObjectHelper& helper : pages) {
    PdfPage page;
    QPDFObjectHandle object = helper.getObjectHandle();
    QPDFObjectHandle box = object.getKey("/MediaBox");
    for (int i = 0; i < 4 && i < box.getArrayNItems(); ++i)
      page.mediaBox[i] = box.getArrayItem(i).getNumericValue();
    QPDFObjectHandle contents = object.getKey("/Contents");
    page.contentFlate = NameOrEmpty(contents.getDict().getKey("/Filter")) == "/FlateDecode";
    std::istringstream operators(StreamText(contents));
    std::vector<std::string> words;
    for (std::string word; operators >> word;) {
      // Each cm takes the six operands just before it, so the last cm on the page wins: "1 0 0 1 0
      // 0 cm 300 0 0 200 50 50 cm" leaves 300 0 0 200 50 50.
      if (word == "cm" && words.size() >= 6) {
        for (int i = 0; i < 6; ++i) page.placement[i] = std::stod(words[words.size() - 6 + i]);
      }
      words.push_back(word);
    }
    // Image fields are overwritten per image, so a page with several images reports the last one
    // qpdf lists.
    for (auto& [name, image] : helper.getImages()) {
      QPDFObjectHandle dict = image.getDict();
      page.image.width = dict.getKey("/Width").getIntValueAsInt();
      page.image.height = dict.getKey("/Height").getIntValueAsInt();
      page.image.bits = dict.getKey("/BitsPerComponent").getIntValueAsInt();
      page.image.masked = dict.hasKey("/SMask") || dict.hasKey("/Mask");
      page.image.filter = NameOrEmpty(dict.getKey("/Filter"));
      QPDFObjectHandle space = dict.getKey("/ColorSpace");
      // In an ICCBased array the profile stream is item 1; its /N gives the component count.
      const auto readProfile = [&](QPDFObjectHandle based) {
        QPDFObjectHandle stream = based.getArrayItem(1);
        page.image.profile = StreamText(stream);
        page.image.profileObject = stream.getObjectID();
        page.image.profileComponents = stream.getDict().getKey("/N").getIntValueAsInt();
        page.image.alternate = NameOrEmpty(stream.getDict().getKey("/Alternate"));
      };
      if (space.isArray() && space.getArrayItem(0).getName() == "/ICCBased") {
        page.image.colourSpace = "/ICCBased";
        readProfile(space);
      } else if (space.isArray()) {
        page.image.colourSpace = space.getArrayItem(0).getName();
        QPDFObjectHandle base = space.getArrayItem(1);
        page.image.baseSpace = base.isArray() ? base.getArrayItem(0).getName() : NameOrEmpty(base);
        if (base.isArray()) readProfile(base);
        page.image.paletteHigh = space.getArrayItem(2).getIntValueAsInt();
        page.image.palette = space.getArrayItem(3).getStringValue();
      } else {
        page.image.colourSpace = NameOrEmpty(space);
      }
      try {
        page.image.samples = StreamText(image);
      } catch (const std::exception&) {
        // qpdf decodes no JPEG of four components; the stored bytes still tell.
      }
      // The stored bytes are kept undecoded, so filtered or JPEG data can be compared even when
      // decoding fails.
      std::shared_ptr<Buffer> stored = image.getRawStreamData();
      page.image.stored.assign(reinterpret_cast<const char*>(stored->getBuffer()),
                               stored->getSize());
      if (dict.hasKey("/DecodeParms"))
        page.image.decodeParms = dict.getKey("/DecodeParms").unparse();
      if (dict.hasKey("/Decode")) page.image.decode = dict.getKey("/Decode").unparse();
    }
    report.pages.push_back(page);
  }
  QPDFObjectHandle action = pdf.getRoot().getKey("/OpenAction");
  // A five-item destination: page, fit type, left, top, zoom; the page is found by matching object
  // and generation numbers.
  if (action.isArray() && action.getArrayNItems() == 5) {
    for (size_t i = 0; i < pages.size(); ++i) {
      if (pages[i].getObjectHandle().getObjGen() == action.getArrayItem(0).getObjGen())
        report.openActionPage = static_cast<int>(i);
    }
    report.openActionType = NameOrEmpty(action.getArrayItem(1));
    report.openActionLeft = action.getArrayItem(2).getNumericValue();
    report.openActionTop = action.getArrayItem(3).getNumericValue();
    report.openActionZoom = action.getArrayItem(4).getNumericValue();
  }
  return report;
}

std::string ImageAsRgb(const PdfImage& image) {
  // Only RGB, plain or via a three-component profile, counts three components; grey, indexed and
  // everything else count one.
  const int components = image.colourSpace == "/DeviceRGB" ||
                                 (image.colourSpace == "/ICCBased" && image.profileComponents == 3)
                             ? 3
                             : 1;
  const bool indexed = image.colourSpace == "/Indexed";
  // Samples are packed high bit first, rows padded to whole bytes; bits must be 8 or fewer for the
  // shift below. Example: 1 bit, width 3 gives one byte per row, and x = 2 shifts by 5.
  const size_t rowBytes = (size_t(image.width) * components * image.bits + 7) / 8;
  const int top = (1 << image.bits) - 1;
  std::string rgb;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width * components; ++x) {
      const size_t bit = size_t(x) * image.bits;
      const size_t at = size_t(y) * rowBytes + bit / 8;
      // Runs out of samples early and returns what it has, so a short image shows up as a shorter
      // string.
      if (at >= image.samples.size()) return rgb;
      const int value = (uint8_t(image.samples[at]) >> (8 - image.bits - bit % 8)) & top;
      if (indexed) {
        rgb += image.palette.substr(3 * size_t(value), 3);
      } else {
        // Scales to 0–255 and repeats grey three times: at 4 bits, 5 becomes 5 × 255 / 15 = 85.
        const char level = static_cast<char>(value * 255 / top);
        rgb.append(components == 1 ? 3 : 1, level);
      }
    }
  }
  return rgb;
}

}  // namespace brannock::testing

namespace brannock::testing {

// Decoding each image and content stream brings out problems qpdf only reports when reading data;
// warnings are hidden from output but still counted.
bool QpdfCheckPasses(const std::string& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      for (auto& [name, image] : page.getImages()) image.getStreamData(qpdf_dl_all);
      page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_all);
    }
    return !pdf.anyWarnings();
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The pixels of a binary PPM file, which goes; `width` and `height` take its size.
std::string ReadPpm(const std::string& path, int& width, int& height) {
  const std::string ppm = ReadFile(path);
  // Deleted right after reading, so a later render into the same name never finds a stale picture.
  std::remove(path.c_str());
  std::istringstream header(ppm);
  std::string magic;
  int maximum = 0;
  width = height = 0;
  header >> magic >> width >> height >> maximum;
  if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return {};
  // The header ends with a single whitespace byte, so pixels start one past where the last number
  // was read; other formats, 16-bit ones or short data give an empty result.
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  if (ppm.size() < start + size_t(width) * height * 3) return {};
  return ppm.substr(start, size_t(width) * height * 3);
}

}  // namespace

// 288 dpi is exactly four pixels per point; one pixel from each 4×4 block, at offset (1, 1), gives
// one RGB triple per point. Example: a 612×792 page renders 2448×3168 and yields 612×792 triples.
std::string RenderManaged(const std::string& pdfPath, const std::string& workFolder) {
  const std::string prefix = workFolder + "managed";
  const std::string command =
      "pdftoppm -r 288 -f 1 -l 1 -singlefile '" + pdfPath + "' '" + prefix + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  int width = 0, height = 0;
  const std::string pixels = ReadPpm(prefix + ".ppm", width, height);
  if (pixels.empty() || width % 4 || height % 4) return {};
  std::string rgb;
  for (int y = 1; y < height; y += 4)
    for (int x = 1; x < width; x += 4) rgb += pixels.substr((size_t(y) * width + x) * 3, 3);
  return rgb;
}

std::string RenderPage(const std::string& pdfPath, const std::string& workFolder, int& width,
                       int& height) {
  const std::string ppm = workFolder + "page.ppm";
  const std::string command =
      "mutool draw -q -N -r 72 -o '" + ppm + "' '" + pdfPath + "' 1 2>/dev/null";
  width = height = 0;
  if (std::system(command.c_str()) != 0) return {};
  return ReadPpm(ppm, width, height);
}

// Debian's preflight jar names none of the jars it needs; these are its classes' own
// dependencies, with the XML binding and activation APIs that Java 11 and later dropped.
static constexpr const char* kPreflightJars[] = {
    "preflight.jar",       "pdfbox2.jar",          "fontbox2.jar", "xmpbox.jar",
    "commons-logging.jar", "javax.activation.jar", "jaxb-api.jar",
};

PreflightVerdict RunPdfaPreflight(const std::string& pdfPath, const std::string& workFolder) {
  PreflightVerdict verdict;
  std::string classPath;
  for (const char* jar : kPreflightJars) {
    const std::string path = std::string("/usr/share/java/") + jar;
    // Missing jars or a missing java leave ran false, so callers can tell the check did not
    // happen.
    if (!FileExists(path)) return verdict;
    classPath += (classPath.empty() ? "" : ":") + path;
  }
  if (std::system("command -v java >/dev/null 2>&1") != 0) return verdict;
  // No performance data file in /tmp, no font cache in the home folder.
  const std::string command = "java -XX:-UsePerfData -Djava.io.tmpdir='" + workFolder +
                              "' -Dpdfbox.fontcache='" + workFolder + "' -cp " + classPath +
                              " org.apache.pdfbox.preflight.Validator_A1b '" + pdfPath +
                              "' 2>/dev/null";
  FILE* validator = popen(command.c_str(), "r");
  if (!validator) return verdict;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, validator)) > 0;)
    verdict.output.append(buffer, got);
  const int status = pclose(validator);
  // ran needs a normal exit and the validator's own verdict text, so a Java that fails to start
  // does not count as a run.
  verdict.ran = WIFEXITED(status) && verdict.output.find("PDF/A-1b file") != std::string::npos;
  std::istringstream lines(verdict.output);
  bool valid = false;
  for (std::string line; std::getline(lines, line);) {
    // The last "The file" line decides valid; every line holding " : " counts as an error.
    if (line.rfind("The file ", 0) == 0)
      valid = line.find(" is a valid PDF/A-1b file") != std::string::npos;
    else if (line.find(" : ") != std::string::npos)
      verdict.errors.push_back(line);
  }
  // Valid only with a zero exit status, the valid verdict line and no error lines.
  verdict.valid = verdict.ran && WEXITSTATUS(status) == 0 && valid && verdict.errors.empty();
  return verdict;
}

std::string RunCommand(const std::string& command) {
  std::string output;
  // Only standard output is captured; the exit status is dropped, and a failed popen gives an
  // empty string.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// A scanned page: `lines` set in DejaVu Sans at 14 points by libharu, drawn by mutool at
// 300 dpi in grey. The picture's path.
std::string MakeTextPicture(const TempDir& folder, const std::vector<std::string>& lines) {
  // HPDF_Free releases the document on every return through the unique_ptr.
  std::unique_ptr<_HPDF_Doc_Rec, decltype(&HPDF_Free)> doc(HPDF_New(nullptr, nullptr), HPDF_Free);
  HPDF_UseUTFEncodings(doc.get());
  const char* name = HPDF_LoadTTFontFromFile(
      doc.get(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", HPDF_TRUE);
  HPDF_Font font = HPDF_GetFont(doc.get(), name, "UTF-8");
  HPDF_Page page = HPDF_AddPage(doc.get());
  HPDF_Page_SetWidth(page, 420);
  // Example: two lines give a page 100 points tall with baselines at 60 and 30, 30 points apart
  // from 40 below the top.
  HPDF_Page_SetHeight(page, 40 + 30 * static_cast<HPDF_REAL>(lines.size()));
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, 14);
  for (size_t i = 0; i < lines.size(); ++i)
    HPDF_Page_TextOut(page, 20, HPDF_Page_GetHeight(page) - 40 - 30 * static_cast<HPDF_REAL>(i),
                      lines[i].c_str());
  HPDF_Page_EndText(page);
  const std::string pdf = folder / "text.pdf", png = folder / "text.png";
  HPDF_SaveToFile(doc.get(), pdf.c_str());
  // The render's success is not checked; the path is returned either way.
  RunCommand("mutool draw -q -r 300 -c gray -o '" + png + "' '" + pdf + "' 2>/dev/null");
  return png;
}

}  // namespace brannock::testing
