/*
 * Builds test pictures byte by byte (BMP, OS/2 bitmap arrays, TIFF, GIF, PCX, EXIF and ICC
 * segments) and drives libjpeg, libtiff and Little CMS for JPEGs, multi-page TIFFs, ICC profiles
 * and the sRGB colours a viewer would show. The hand-built formats share the PutLe and PutBe
 * writers, which append an integer's low bytes to a string in little- or big-endian order. The
 * JPEG editors take MakeJpeg output and walk its marker segments with ForEachJpegSegment. They
 * copy or patch segments, and only up to the first scan.
 */
#include "picture_makers.h"

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brannock::testing {

namespace {

// Appends the low `bytes` bytes of `value`, least significant first; 0x0102 with 2 bytes gives 02
// 01. Bytes past the fourth shift by 32 or more, so `bytes` stays at most 4.
void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Same as PutLe but most significant first; 0x0102 with 2 bytes gives 01 02.
void PutBe(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Calls `segment(offset, length)` for each marker segment after SOI up to and including SOS
// (length counts the marker); returns the offset of the entropy-coded data.
template <typename Visit>
size_t ForEachJpegSegment(const std::string& jpeg, Visit segment) {
  // Offset 2 skips the SOI marker. Every segment is taken to start with FF, a marker byte and a
  // big-endian length.
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    const auto marker = static_cast<uint8_t>(jpeg[pos + 1]);
    // The stored length counts itself but not the marker, hence the 2; an APP0 length of 16 gives
    // 18 and moves pos from 2 to 20.
    const size_t length =
        2 + (static_cast<uint8_t>(jpeg[pos + 2]) << 8 | static_cast<uint8_t>(jpeg[pos + 3]));
    segment(pos, length);
    pos += length;
    // SOS is the last segment read, so pos ends on the first byte of the entropy-coded data.
    if (marker == 0xDA) break;
  }
  return pos;
}

}  // namespace

// Builds the requested profile in memory, serialises it and closes the handle, so callers get only
// bytes.
std::vector<uint8_t> MakeProfile(TestProfile kind) {
  cmsHPROFILE profile = nullptr;
  cmsCIExyY d65;
  // The RGB profiles take this 6504 K white point; the grey one uses D50 instead.
  cmsWhitePointFromTemp(&d65, 6504);
  if (kind == TestProfile::kGrey22 || kind == TestProfile::kAbstract) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    if (kind == TestProfile::kGrey22) {
      profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    } else {
      // An abstract Lab-to-Lab profile from lcms's brightness/contrast/hue/saturation/white-point
      // builder with 17 grid points; the gamma curve built above is unused in this branch.
      profile = cmsCreateBCHSWabstractProfile(17, 0, 1.2, 0, 0, 5000, 5000);
    }
    cmsFreeToneCurve(gamma);
  } else {
    // Any kind that is neither P3 nor Rec. 2020 linear falls to Adobe RGB primaries and a gamma of
    // 563/256 = 2.19921875.
    const bool p3 = kind == TestProfile::kDisplayP3;
    const bool linear = kind == TestProfile::kRec2020Linear;
    const cmsCIExyYTRIPLE primaries =
        p3       ? cmsCIExyYTRIPLE{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}
        : linear ? cmsCIExyYTRIPLE{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}
                 : cmsCIExyYTRIPLE{{0.640, 0.330, 1}, {0.210, 0.710, 1}, {0.150, 0.060, 1}};
    // Display P3 has the sRGB curve; Adobe RGB a plain gamma of 563/256.
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = p3       ? cmsBuildParametricToneCurve(nullptr, 4, srgbCurve)
                          : linear ? cmsBuildGamma(nullptr, 1.0)
                                   : cmsBuildGamma(nullptr, 563.0 / 256);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
  }
  // The first save with a null buffer only reports the size, and the second fills the vector of
  // that size.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Reads the whole file through stream iterators; a missing or unreadable file yields no bytes and
// so the exception.
std::vector<uint8_t> PrinterCmykProfile() {
  std::ifstream file("/usr/share/color/icc/ghostscript/default_cmyk.icc", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("default_cmyk.icc missing: install libgs-common");
  return bytes;
}

// Splits the profile into `parts` APP2 segments, each carrying its 1-based sequence number and the
// total count, as readers reassemble them.
std::string IccSegments(const std::vector<uint8_t>& profile, int parts,
                        const std::vector<int>& order) {
  std::string out;
  // Ceiling division: a 1000-byte profile in 3 parts gives pieces of 334, 334 and 332 bytes.
  const size_t piece = (profile.size() + parts - 1) / parts;
  for (int k = 0; k < parts; ++k) {
    const int number = order.empty() ? k + 1 : order[k];
    // `number` is taken from `order`, so a number beyond `parts` clamps the start to the end and
    // yields an empty piece rather than reading past the profile. `order` must hold at least
    // `parts` entries when not empty.
    const size_t start = std::min(profile.size(), piece * (number - 1));
    const size_t length = std::min(piece, profile.size() - start);
    out += "\xFF\xE2";
    // Length field: 2 for itself, 12 for "ICC_PROFILE" with its NUL, 2 for sequence and count,
    // then the piece. Being 16 bits, it limits a piece to 65519 bytes.
    PutBe(out, static_cast<uint32_t>(2 + 14 + length), 2);
    // Appending 12 characters copies the identifier's terminating NUL, which the segment format
    // includes.
    out.append("ICC_PROFILE", 12);
    out += static_cast<char>(number);
    out += static_cast<char>(parts);
    out.append(profile.begin() + start, profile.begin() + start + length);
  }
  return out;
}

// Opens the embedded profile and built-in sRGB, transforms all pixels in one call, then frees the
// transform and both profiles.
std::vector<uint8_t> ToSrgb(const std::vector<uint8_t>& profile,
                            const std::vector<uint8_t>& samples, int channels) {
  cmsHPROFILE source =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Any channel count other than 1 or 3 is read as 8-bit CMYK.
  const cmsUInt32Number format = channels == 1   ? TYPE_GRAY_8
                                 : channels == 3 ? TYPE_RGB_8
                                                 : TYPE_CMYK_8;
  // Black point compensation is turned on only for CMYK input, so print blacks map to sRGB black.
  cmsHTRANSFORM transform =
      cmsCreateTransform(source, format, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                         channels == 4 ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  // Trailing samples that do not fill a whole pixel are ignored; each pixel becomes 3 output
  // bytes.
  const size_t pixels = samples.size() / channels;
  std::vector<uint8_t> rgb(pixels * 3);
  cmsDoTransform(transform, samples.data(), rgb.data(), static_cast<cmsUInt32Number>(pixels));
  cmsDeleteTransform(transform);
  cmsCloseProfile(source);
  cmsCloseProfile(srgb);
  return rgb;
}

std::vector<uint8_t> ToSrgb(const std::vector<uint8_t>& profile,
                            const std::vector<uint16_t>& samples) {
  cmsHPROFILE source =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(source, TYPE_RGB_16, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  // Three 16-bit samples in give three 8-bit samples out, so the output has as many elements as
  // the input.
  std::vector<uint8_t> rgb(samples.size());
  cmsDoTransform(transform, samples.data(), rgb.data(),
                 static_cast<cmsUInt32Number>(samples.size() / 3));
  cmsDeleteTransform(transform);
  cmsCloseProfile(source);
  cmsCloseProfile(srgb);
  return rgb;
}

// Writes a 14-byte file header and a 124-byte V5 header, then 32-bit BGRA pixels bottom-up, then
// the optional profile. Rows are 4 bytes per pixel and so never need padding.
std::string MakeV5Bmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                      const std::vector<uint8_t>& profile) {
  const uint32_t pixelBytes = width * height * 4;
  const uint32_t pixelsAt = 14 + 124;
  std::string out = "BM";
  // The file size counts the profile, which sits after the pixels.
  PutLe(out, pixelsAt + pixelBytes + static_cast<uint32_t>(profile.size()), 4);
  PutLe(out, 0, 4);
  PutLe(out, pixelsAt, 4);
  PutLe(out, 124, 4);
  PutLe(out, width, 4);
  PutLe(out, height, 4);  // bottom-up
  PutLe(out, 1, 2);
  PutLe(out, 32, 2);
  PutLe(out, 3, 4);  // bit fields
  PutLe(out, pixelBytes, 4);
  PutLe(out, 2835, 4);
  PutLe(out, 2835, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  // Masks for red, green, blue and alpha. Read little-endian, they place each pixel's bytes as B,
  // G, R, A, which the pixel loop writes.
  for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) PutLe(out, mask, 4);
  out += profile.empty() ? "BGRs" : "DEBM";  // sRGB, or 'MBED' little-endian
  out.append(36 + 12, '\0');                 // endpoints and gamma
  PutLe(out, 4, 4);                          // intent: perceptual
  // The V5 profile offset counts from the start of the 124-byte info header, not the file, so it
  // is 124 plus the pixel bytes.
  PutLe(out, profile.empty() ? 0 : 124 + pixelBytes, 4);
  PutLe(out, static_cast<uint32_t>(profile.size()), 4);
  PutLe(out, 0, 4);
  // Counts y down from height−1 to 0: a positive height means the last source row is stored first.
  for (uint32_t y = height; y-- > 0;) {
    for (size_t i = size_t{y} * width * 4; i < size_t{y + 1} * width * 4; i += 4) {
      out += static_cast<char>(rgba[i + 2]);
      out += static_cast<char>(rgba[i + 1]);
      out += static_cast<char>(rgba[i]);
      out += static_cast<char>(rgba[i + 3]);
    }
  }
  out.append(profile.begin(), profile.end());
  return out;
}

// Forwards with default coding: sequential Huffman, no restarts, libjpeg's default sampling.
std::string MakeJpeg(uint32_t width, uint32_t height, JpegColour colour,
                     const std::vector<uint8_t>& samples, int quality) {
  return MakeJpeg(width, height, colour, samples, quality, JpegCoding{});
}

// Runs libjpeg's compressor into a memory buffer and copies the result into a string. The default
// error manager ends the process on a libjpeg error instead of returning.
std::string MakeJpeg(uint32_t width, uint32_t height, JpegColour colour,
                     const std::vector<uint8_t>& samples, int quality, const JpegCoding& coding) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows `buffer` and sets `size` as it writes; the buffer is released with
  // std::free after the copy.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  const bool cmyk = colour == JpegColour::kCmyk || colour == JpegColour::kYcck;
  info.input_components = colour == JpegColour::kGrey ? 1 : cmyk ? 4 : 3;
  // The input colour space must be set before jpeg_set_defaults, which picks the stored colour
  // space and component layout from it.
  info.in_color_space = colour == JpegColour::kGrey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  // jpeg_set_colorspace replaces the component list and sampling factors, so it runs after
  // defaults and before the sampling changes below.
  if (colour == JpegColour::kYcck) jpeg_set_colorspace(&info, JCS_YCCK);
  // Storing RGB as RGB skips the YCbCr transform; applied last, it overrides the YCCK choice too.
  if (coding.untransformed) jpeg_set_colorspace(&info, JCS_RGB);
  // TRUE forces baseline-compatible 8-bit quantisation tables whatever the quality.
  jpeg_set_quality(&info, quality, TRUE);
  if (coding.progressive) jpeg_simple_progression(&info);
  info.arith_code = coding.arithmetic ? TRUE : FALSE;
  info.restart_in_rows = coding.restartRows;
  // Setting every component to 1×1 gives 4:4:4; it must follow jpeg_set_colorspace, which would
  // reset these factors.
  if (coding.fullChroma)
    for (int c = 0; c < info.num_components; ++c)
      info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  // One scanline buffer reused for every row, holding width times input components bytes.
  std::vector<uint8_t> row(size_t{width} * info.input_components);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (!cmyk) {
        for (int c = 0; c < info.input_components; ++c)
          row[x * info.input_components + c] =
              samples[(size_t{y} * width + x) * info.input_components + c];
        continue;
      }
      // Adobe CMYK is stored inverted: 255 means no ink, so C = R, M = G, Y = B, K = 255.
      for (int c = 0; c < 3; ++c) row[x * 4 + c] = samples[(size_t{y} * width + x) * 3 + c];
      row[x * 4 + 3] = 255;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // `size` was updated by finish_compress to the final length of the encoded data.
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Builds a big-endian TIFF block for APP1. Offsets to the sub-IFDs and to out-of-line values are
// computed up front from the fixed entry counts, because entries point forward to data written
// later.
std::string ExifSegment(int orientation, bool withPrivate) {
  // IFD0 at 8: Orientation, and the GPS and EXIF IFD pointers; then the GPS IFD (latitude),
  // the EXIF IFD (body serial number), and the values that do not fit their entries.
  const uint32_t entries = withPrivate ? 3 : 1;
  // Each IFD is a 2-byte count, 12 bytes per entry and a 4-byte next-IFD offset: with 3 entries
  // IFD0 spans 8 to 50, so the GPS IFD starts at 50.
  const uint32_t gpsIfd = 8 + 2 + 12 * entries + 4;
  const uint32_t exifIfd = gpsIfd + 2 + 12 * 2 + 4;
  const uint32_t latitude = exifIfd + 2 + 12 + 4;
  // Three RATIONALs take 24 bytes, so the serial string follows the latitude values directly.
  const uint32_t serial = latitude + 24;
  std::string tiff = "MM";
  PutBe(tiff, 42, 2);
  PutBe(tiff, 8, 4);
  // An IFD entry whose value is written inline; values shorter than 4 bytes are left-justified and
  // padded with zeros.
  const auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value, int bytes) {
    PutBe(tiff, tag, 2);
    PutBe(tiff, type, 2);
    PutBe(tiff, count, 4);
    PutBe(tiff, value, bytes);
    if (bytes < 4) PutBe(tiff, 0, 4 - bytes);
  };
  PutBe(tiff, entries, 2);
  entry(0x0112, 3, 1, static_cast<uint32_t>(orientation), 2);  // SHORT
  if (withPrivate) {
    entry(0x8769, 4, 1, exifIfd, 4);  // LONG
    entry(0x8825, 4, 1, gpsIfd, 4);
  }
  PutBe(tiff, 0, 4);  // no next IFD
  if (withPrivate) {
    PutBe(tiff, 2, 2);
    // ASCII count 2 is "N" and its NUL, both inline: shifting by 24 puts 'N' in the first byte of
    // the big-endian value field.
    entry(0x0001, 2, 2, 'N' << 24, 4);  // GPSLatitudeRef "N"
    entry(0x0002, 5, 3, latitude, 4);   // GPSLatitude, 3 RATIONALs
    PutBe(tiff, 0, 4);
    PutBe(tiff, 1, 2);
    // The count includes the terminating NUL, which is also appended with the string below.
    const uint32_t serialBytes = static_cast<uint32_t>(std::strlen(kSerialNumber)) + 1;
    entry(0xA431, 2, serialBytes, serial, 4);  // BodySerialNumber
    PutBe(tiff, 0, 4);
    // GPSLatitude as numerator/denominator pairs (52/1, 31/1, 1234/100), written at the `latitude`
    // offset computed above.
    for (uint32_t value : {52u, 1u, 31u, 1u, 1234u, 100u}) PutBe(tiff, value, 4);
    tiff.append(kSerialNumber, serialBytes);
  }
  std::string segment = "\xFF\xE1";
  // The segment length covers itself, the 6-byte "Exif\0\0" header and the TIFF block.
  PutBe(segment, static_cast<uint32_t>(2 + 6 + tiff.size()), 2);
  return segment + std::string("Exif\0\0", 6) + tiff;
}

// Builds a little-endian TIFF block for APP1. The two resolution RATIONALs sit right after the
// single four-entry IFD, at the offset `values`.
std::string ExifResolutionSegment(int orientation, uint32_t x, uint32_t y, int unit) {
  // IFD0 at 8 with four entries; the two RATIONALs follow it.
  const uint32_t values = 8 + 2 + 12 * 4 + 4;
  std::string tiff = "II";
  PutLe(tiff, 42, 2);
  PutLe(tiff, 8, 4);
  const auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
    PutLe(tiff, tag, 2);
    PutLe(tiff, type, 2);
    PutLe(tiff, 1, 4);
    PutLe(tiff, value, 4);
  };
  PutLe(tiff, 4, 2);
  // In little-endian order the low bytes come first, so a SHORT written into the 4-byte field this
  // way is already left-justified.
  entry(0x0112, 3, static_cast<uint32_t>(orientation));  // SHORT, left-aligned
  entry(0x011A, 5, values);
  entry(0x011B, 5, values + 8);
  entry(0x0128, 3, static_cast<uint32_t>(unit));
  PutLe(tiff, 0, 4);
  // Whole-number resolutions as x/1 and y/1: XResolution at `values`, YResolution 8 bytes later.
  for (uint32_t value : {x, 1u, y, 1u}) PutLe(tiff, value, 4);
  std::string segment = "\xFF\xE1";
  PutBe(segment, static_cast<uint32_t>(2 + 6 + tiff.size()), 2);
  return segment + std::string("Exif\0\0", 6) + tiff;
}

// Patches the density fields of a leading APP0 JFIF segment in place; anything else is returned
// unchanged.
std::string WithJfifDensity(const std::string& jpeg, int unit, uint16_t x, uint16_t y) {
  std::string out = jpeg;
  // The "JFIF\0" identifier sits at offset 6, after SOI (2), marker (2) and length (2). Offsets up
  // to 17 must exist for the writes below.
  if (out.size() < 18 || out.compare(6, 5, std::string("JFIF\0", 5)) != 0) return out;
  // Byte 13 is the units byte; 14–15 and 16–17 hold X and Y density, each big-endian.
  out[13] = static_cast<char>(unit);
  out[14] = static_cast<char>(x >> 8);
  out[15] = static_cast<char>(x);
  out[16] = static_cast<char>(y >> 8);
  out[17] = static_cast<char>(y);
  return out;
}

// Takes the first two bytes as SOI; no check is made that `jpeg` starts with one.
std::string InsertAfterSoi(const std::string& jpeg, const std::string& segment) {
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Rebuilds the file from SOI, each pre-scan segment whose marker differs, and the untouched scan
// data onward. Segments after the first scan are kept whatever their marker.
std::string WithoutSegments(const std::string& jpeg, uint8_t marker) {
  std::string out = jpeg.substr(0, 2);
  const size_t data = ForEachJpegSegment(jpeg, [&](size_t pos, size_t length) {
    if (static_cast<uint8_t>(jpeg[pos + 1]) != marker) out += jpeg.substr(pos, length);
  });
  // `data` is the offset just past the first SOS, so everything from there on is copied as it
  // stands.
  return out + jpeg.substr(data);
}

std::string WithoutHuffmanTables(const std::string& jpeg) { return WithoutSegments(jpeg, 0xC4); }

// Re-emits every segment up to and including the first SOS with `count` bytes of 0x2A before each
// one except the first. N segments thus give N−1 junk runs.
std::string WithJunkBeforeMarkers(const std::string& jpeg, int count) {
  std::string out = jpeg.substr(0, 2);
  const size_t data = ForEachJpegSegment(jpeg, [&](size_t pos, size_t length) {
    // 0x2A is not 0xFF, so a decoder looking for the next marker has to skip these bytes.
    if (pos > 2) out.append(static_cast<size_t>(count), '\x2A');
    out += jpeg.substr(pos, length);
  });
  return out + jpeg.substr(data);
}

// Writes an uncompressed little-endian TIFF: header, one IFD, fixed-size arrays, the pixel data as
// one strip per plane, then the optional ICC profile. All offsets are computed before writing.
std::string MakeTiff(const TiffRecipe& recipe) {
  const int planes = recipe.planar ? recipe.channels : 1;
  // Only 8 and 16 bits are expected here; bits/8 is the byte width of one stored sample.
  const size_t bytesPerSample = recipe.bits / 8;
  const size_t planeBytes =
      size_t{recipe.width} * recipe.height * bytesPerSample * (recipe.planar ? 1 : recipe.channels);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Entries are kept in ascending tag order, as TIFF requires. Photometric is 5 (separated) for
  // CMYK, 1 (BlackIsZero) for one colour channel besides alpha, else 2 (RGB).
  std::vector<Entry> entries = {
      {256, 4, 1, recipe.width},
      {257, 4, 1, recipe.height},
      {258, 3, static_cast<uint32_t>(recipe.channels), static_cast<uint32_t>(recipe.bits)},
      {259, 3, 1, 1},
      {262, 3, 1,
       recipe.cmyk                                     ? 5u
       : recipe.channels - (recipe.alpha ? 1 : 0) == 1 ? 1u
                                                       : 2u},
      {273, 4, static_cast<uint32_t>(planes), 0},
      {277, 3, 1, static_cast<uint32_t>(recipe.channels)},
      {278, 4, 1, recipe.height},
      {279, 4, static_cast<uint32_t>(planes), static_cast<uint32_t>(planeBytes)},
      {284, 3, 1, recipe.planar ? 2u : 1u},
  };
  // Orientation (274) goes at index 6, between StripOffsets (273) and SamplesPerPixel (277), to
  // keep the tags sorted.
  if (recipe.orientation)
    entries.insert(entries.begin() + 6, {274, 3, 1, static_cast<uint32_t>(recipe.orientation)});
  // ExtraSamples (338) and the ICC tag (34675) have the highest tags and so can be appended.
  if (recipe.alpha) entries.push_back({338, 3, 1, static_cast<uint32_t>(recipe.alpha)});
  if (!recipe.profile.empty())
    entries.push_back({34675, 7, static_cast<uint32_t>(recipe.profile.size()), 0});
  // Arrays that do not fit in an entry follow the IFD: bits, strip offsets, strip sizes.
  const uint32_t arrays = static_cast<uint32_t>(8 + 2 + 12 * entries.size() + 4);
  // Each array area is sized for four values: four SHORT bit counts (8 bytes), four LONG offsets
  // (16) and four LONG sizes (16). So `channels` and `planes` must stay at most 4.
  const uint32_t bitsAt = arrays, offsetsAt = bitsAt + 8, countsAt = offsetsAt + 16;
  const uint32_t dataAt = countsAt + 16;

  std::string out = "II";
  PutLe(out, 42, 2);
  PutLe(out, 8, 4);
  PutLe(out, static_cast<uint32_t>(entries.size()), 2);
  for (const Entry& e : entries) {
    PutLe(out, e.tag, 2);
    PutLe(out, e.type, 2);
    PutLe(out, e.count, 4);
    uint32_t value = e.value;
    // BitsPerSample values that do not fit in 4 bytes move to the bits array; offsets and sizes
    // likewise point to their arrays when there are several planes.
    if (e.tag == 258 && e.count > 2) value = bitsAt;
    if (e.tag == 273) value = e.count > 1 ? offsetsAt : dataAt;
    if (e.tag == 279 && e.count > 1) value = countsAt;
    // The profile is written after all planes, so its offset is the data start plus every plane's
    // bytes.
    if (e.tag == 34675) value = dataAt + static_cast<uint32_t>(planeBytes * planes);
    // Inline SHORTs take 2 bytes plus 2 of padding; values replaced by an offset, and all LONG or
    // UNDEFINED entries, take the full 4 bytes.
    PutLe(out, value, e.type == 3 && value == e.value ? 2 : 4);
    if (e.type == 3 && value == e.value) PutLe(out, 0, 2);
  }
  PutLe(out, 0, 4);
  // All four slots of each array are filled whatever the channel count, matching the fixed sizes
  // used for the offsets above.
  for (int i = 0; i < 4; ++i) PutLe(out, static_cast<uint32_t>(recipe.bits), 2);
  for (int i = 0; i < 4; ++i) PutLe(out, static_cast<uint32_t>(dataAt + i * planeBytes), 4);
  for (int i = 0; i < 4; ++i) PutLe(out, static_cast<uint32_t>(planeBytes), 4);
  // Interleaved files have one plane holding every sample. Planar files make one pass per channel
  // and keep only samples whose index modulo `channels` equals the plane.
  for (int plane = 0; plane < planes; ++plane) {
    for (size_t i = 0; i < recipe.samples.size(); ++i) {
      if (recipe.planar && static_cast<int>(i % recipe.channels) != plane) continue;
      const uint8_t v = recipe.samples[i];
      // v * 257 maps 0–255 onto 0–65535, so 255 becomes 65535.
      if (recipe.bits == 16)
        PutLe(out, v * 257u, 2);
      else
        out += static_cast<char>(v);
    }
  }
  out.append(recipe.profile.begin(), recipe.profile.end());
  return out;
}

// Writes each page through libtiff as a directory in the main chain. `ok` turns false at the first
// failed strip or directory write, and the short-circuit skips later writes.
bool WriteTiffPages(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  // A null handler drops libtiff's warnings.
  TIFFSetWarningHandler(nullptr);
  bool ok = true;
  // Writes one image's tags and its single strip. libtiff needs the tags set before the strip
  // write, and the directory is written after it.
  const auto writeImage = [&](const TiffRecipe& r, uint32_t subfileType) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfileType);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, r.channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, r.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 r.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Rows per strip equals the height, so the whole image is strip 0.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, r.height);
    if (r.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, r.orientation);
    if (r.xResolution > 0) {
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, r.xResolution);
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, r.yResolution);
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, r.resolutionUnit);
    }
    std::vector<uint8_t> strip;
    for (uint8_t v : r.samples) {
      strip.push_back(v);
      // Both bytes equal v, so the 16-bit value is v * 257 in either byte order.
      if (r.bits == 16) strip.push_back(v);  // v * 257, little-endian
    }
    ok = ok &&
         TIFFWriteEncodedStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
  };
  for (const TiffPage& page : pages) {
    if (page.thumbnail) {
      uint64_t placeholder = 0;
      // Declaring one sub-IFD makes libtiff write the next directory (the thumbnail below) as that
      // sub-IFD, not as the next page. The placeholder offset is filled in by libtiff.
      TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &placeholder);
    }
    writeImage(page.recipe, page.reduced ? FILETYPE_REDUCEDIMAGE : 0);
    ok = ok && TIFFWriteDirectory(tiff);
    if (page.thumbnail) {
      // Aggregate order: width 4, height 4, the page's channel count, 8 bits, interleaved, no
      // orientation, no samples yet, no alpha, not CMYK, no profile. The resolutions stay 0, so no
      // resolution tags.
      TiffRecipe small{4, 4, page.recipe.channels, 8, false, 0, {}, 0, false, {}};
      small.samples.assign(16 * size_t(small.channels), 7);
      writeImage(small, FILETYPE_REDUCEDIMAGE);
      ok = ok && TIFFWriteDirectory(tiff);
    }
  }
  TIFFClose(tiff);
  return ok;
}

// Writes a GIF89a with one colour table, optionally a graphic control extension for the first
// image, one or two images and the trailer.
std::string MakeGif(const GifRecipe& recipe) {
  // sizeBits ends as the smallest n with 2^(n+1) ≥ palette entries: 16 entries give 3, for a
  // 16-entry table. The table is padded with black to that size.
  int sizeBits = 0;
  while ((2u << sizeBits) < recipe.palette.size() / 3) ++sizeBits;
  std::string table(recipe.palette.begin(), recipe.palette.end());
  table.resize(size_t{3} << (sizeBits + 1), '\0');

  std::string out = "GIF89a";
  PutLe(out, recipe.screenWidth, 2);
  PutLe(out, recipe.screenHeight, 2);
  // 0xF0 sets the global-table flag and a colour resolution of 7, with the table size in the low
  // bits; 0x70 keeps the resolution and omits the table.
  out += static_cast<char>(recipe.globalTable ? 0xF0 | sizeBits : 0x70);
  out += static_cast<char>(recipe.background);
  out += '\0';
  if (recipe.globalTable) out += table;

  auto frame = [&](uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& indexes) {
    out += '\x2C';
    PutLe(out, left, 2);
    PutLe(out, top, 2);
    PutLe(out, width, 2);
    PutLe(out, height, 2);
    out += static_cast<char>(recipe.globalTable ? 0 : 0x80 | sizeBits);
    if (!recipe.globalTable) out += table;
    // LZW with a clear code before the table would grow: every code has the starting width.
    const int minimum = std::max(2, sizeBits + 1);
    // Clear is 2^minimum and end-of-information is clear + 1; codes are minimum + 1 bits wide. 16
    // colours give minimum 4, clear 16, end 17 and 5-bit codes.
    const uint32_t clear = 1u << minimum, width_ = minimum + 1;
    // A decoder adds a table entry for each code after the first following a clear. Restarting
    // every clear − 3 indexes keeps the next entry below the value that would widen the codes, so
    // each index is sent as a literal: 13 for 16 colours, 1 for the smallest table.
    const size_t perClear = std::max<uint32_t>(1, clear - 3);
    std::string packed;
    uint32_t bits = 0, held = 0;
    // Packs codes least significant bit first. After each call fewer than 8 bits are held and
    // codes are at most 9 bits, so `bits` never overflows.
    auto put = [&](uint32_t code) {
      bits |= code << held;
      held += width_;
      while (held >= 8) {
        packed += static_cast<char>(bits & 0xFF);
        bits >>= 8;
        held -= 8;
      }
    };
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (i % perClear == 0) put(clear);
      put(indexes[i]);
    }
    // End-of-information, then any partly filled last byte is flushed.
    put(clear + 1);
    if (held) packed += static_cast<char>(bits & 0xFF);
    out += static_cast<char>(minimum);
    // Image data goes out in sub-blocks of at most 255 bytes, each preceded by its length, and a
    // zero-length block ends them.
    for (size_t i = 0; i < packed.size(); i += 255) {
      const size_t n = std::min<size_t>(255, packed.size() - i);
      out += static_cast<char>(n);
      out += packed.substr(i, n);
    }
    out += '\0';
  };
  // Graphic control extension: packed 0x01 sets the transparency flag, delay 0, then the index.
  // Only the first image gets it.
  if (recipe.transparent >= 0) {
    out += "\x21\xF9\x04\x01";
    PutLe(out, 0, 2);
    out += static_cast<char>(recipe.transparent);
    out += '\0';
  }
  frame(recipe.left, recipe.top, recipe.width, recipe.height, recipe.indexes);
  // The second image covers the whole logical screen with index 1 everywhere.
  if (recipe.secondFrame) {
    frame(0, 0, recipe.screenWidth, recipe.screenHeight,
          std::vector<uint8_t>(size_t{recipe.screenWidth} * recipe.screenHeight, 1));
  }
  out += '\x3B';
  return out;
}

namespace {

// The 14-byte BMP file header: total size, zero reserved fields, and the pixel offset just past
// the header, info and palette.
std::string BmpFileHeader(size_t infoAndPalette, size_t pixelBytes) {
  std::string out = "BM";
  PutLe(out, static_cast<uint32_t>(14 + infoAndPalette + pixelBytes), 4);
  PutLe(out, 0, 4);
  PutLe(out, static_cast<uint32_t>(14 + infoAndPalette), 4);
  return out;
}

}  // namespace

// Widens the 16-bit pixels to 32 bits and writes them 2 bytes each.
std::string MakeBitfieldBmp(uint32_t width, uint32_t height, const uint32_t masks[4],
                            const std::vector<uint16_t>& pixels) {
  return MakeBitfieldBmp(width, height, masks, std::vector<uint32_t>(pixels.begin(), pixels.end()),
                         16);
}

std::string MakeBitfieldBmp(uint32_t width, uint32_t height, const uint32_t masks[4],
                            const std::vector<uint32_t>& pixels, int depth) {
  // Rows are padded to 4 bytes: width 3 at 16 bits gives 6 bytes, rounded to 8. Depth must be a
  // multiple of 8 for the pixel writes below.
  const size_t stride = (size_t{width} * depth / 8 + 3) / 4 * 4;
  const bool alpha = masks[3] != 0;
  std::string info;
  // Without alpha, a 40-byte header is followed by three mask words; with alpha, the masks are
  // fields inside a 108-byte V4 header.
  PutLe(info, alpha ? 108 : 40, 4);
  PutLe(info, width, 4);
  PutLe(info, height, 4);
  PutLe(info, 1, 2);
  PutLe(info, depth, 2);
  PutLe(info, 3, 4);  // BI_BITFIELDS
  PutLe(info, static_cast<uint32_t>(stride * height), 4);
  PutLe(info, 2835, 4);
  PutLe(info, 2835, 4);
  PutLe(info, 0, 4);
  PutLe(info, 0, 4);
  for (int i = 0; i < (alpha ? 4 : 3); ++i) PutLe(info, masks[i], 4);
  // Zeros the rest of the V4 header, colour space and endpoints included.
  if (alpha) info.append(108 - info.size(), '\0');
  std::string out = BmpFileHeader(info.size(), stride * height) + info;
  // Bottom-up: the last source row is written first, each padded with zeros to the stride.
  for (uint32_t y = height; y-- > 0;) {
    for (uint32_t x = 0; x < width; ++x) PutLe(out, pixels[size_t{y} * width + x], depth / 8);
    out.append(stride - size_t{width} * depth / 8, '\0');
  }
  return out;
}

// Writes a 64-byte OS/2 2.x info header, a 4-byte-per-entry palette and 8-bit indexes bottom-up.
std::string MakeOs2Bmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& palette,
                       const std::vector<uint8_t>& indexes) {
  // One byte per pixel, rows rounded up to 4 bytes: width 5 gives 8 with 3 bytes of padding.
  const size_t stride = (size_t{width} + 3) / 4 * 4;
  const size_t entries = palette.size() / 3;
  std::string info;
  PutLe(info, 64, 4);
  PutLe(info, width, 4);
  PutLe(info, height, 4);
  PutLe(info, 1, 2);
  PutLe(info, 8, 2);
  PutLe(info, 0, 4);
  PutLe(info, static_cast<uint32_t>(stride * height), 4);
  PutLe(info, 0, 4);
  PutLe(info, 0, 4);
  PutLe(info, static_cast<uint32_t>(entries), 4);
  PutLe(info, 0, 4);
  // Only the leading fields are set; the rest of the 64-byte header is zeros.
  info.append(64 - info.size(), '\0');
  // Palette entries are stored blue, green, red, then a zero byte.
  for (size_t i = 0; i < entries; ++i) {
    info += static_cast<char>(palette[3 * i + 2]);
    info += static_cast<char>(palette[3 * i + 1]);
    info += static_cast<char>(palette[3 * i]);
    info += '\0';
  }
  std::string out = BmpFileHeader(info.size(), stride * height) + info;
  for (uint32_t y = height; y-- > 0;) {
    for (uint32_t x = 0; x < width; ++x) out += static_cast<char>(indexes[size_t{y} * width + x]);
    out.append(stride - width, '\0');
  }
  return out;
}

// Puts a 14-byte "BA" header in front of an existing BMP; `bmp` must hold at least its 14-byte
// file header.
std::string MakeBitmapArray(const std::string& bmp) {
  std::string out = "BA";
  PutLe(out, 14, 4);  // this header's size
  PutLe(out, 0, 4);   // no next entry
  PutLe(out, 0, 4);   // display size
  // The bitmap's data offset counts from the start of the whole file.
  std::string inner = bmp;
  uint32_t offBits = 0;
  // Reads the inner header's little-endian pixel offset at byte 10; adding 14 accounts for the
  // bitmap now starting 14 bytes into the file.
  for (int i = 0; i < 4; ++i) offBits |= uint32_t{static_cast<uint8_t>(bmp[10 + i])} << (8 * i);
  std::string fixed;
  PutLe(fixed, offBits + 14, 4);
  inner.replace(10, 4, fixed);
  return out + inner;
}

// Writes a 128-byte PCX header, then each row as one run-length encoded line per plane, then a
// 256-colour palette for 8-bit single-plane files.
std::string MakePcx(const PcxRecipe& recipe) {
  // Bytes per plane line, rounded up to even: width 5 at 1 bit needs 1 byte and becomes 2.
  const size_t bytesPerLine = ((size_t{recipe.width} * recipe.bits + 7) / 8 + 1) / 2 * 2;
  std::string out;
  // Manufacturer 0x0A, version 5 and encoding 1 (run-length), then bits per pixel per plane.
  out += '\x0A';
  out += '\x05';
  out += '\x01';
  out += static_cast<char>(recipe.bits);
  PutLe(out, 0, 4);
  PutLe(out, recipe.width - 1, 2);
  PutLe(out, recipe.height - 1, 2);
  PutLe(out, 72, 2);
  PutLe(out, 72, 2);
  std::string header;
  // The 16-colour header palette is used only for at most 4 bits in total; otherwise those 48
  // bytes stay zero.
  if (recipe.bits * recipe.planes <= 4) header.assign(recipe.palette.begin(), recipe.palette.end());
  header.resize(48, '\0');
  out += header;
  out += '\0';
  out += static_cast<char>(recipe.planes);
  PutLe(out, static_cast<uint32_t>(bytesPerLine), 2);
  PutLe(out, 1, 2);
  // Zero-fills the rest of the 128-byte header.
  out.append(128 - out.size(), '\0');

  const bool rgb = recipe.planes == 3;
  for (uint32_t y = 0; y < recipe.height; ++y) {
    for (int plane = 0; plane < recipe.planes; ++plane) {
      std::string line(bytesPerLine, '\0');
      for (uint32_t x = 0; x < recipe.width; ++x) {
        const size_t pixel = size_t{y} * recipe.width + x;
        uint8_t value = rgb ? recipe.values[3 * pixel + plane] : recipe.values[pixel];
        // For four 1-bit planes, plane p holds bit p of each pixel's index.
        if (recipe.planes == 4) value = (value >> plane) & 1;
        // Pixels are packed most significant bit first: at 2 bits, pixel 1 starts at bit 2 and is
        // shifted left by 8 − 2 − 2 = 4.
        const size_t bit = size_t{x} * recipe.bits;
        line[bit / 8] = static_cast<char>(static_cast<uint8_t>(line[bit / 8]) |
                                          value << (8 - recipe.bits - bit % 8));
      }
      for (char c : line) {
        // No runs are formed. Bytes with both top bits set would read as run counts, so each gets
        // a count byte 0xC1 (a run of one); other bytes stand for themselves.
        if ((static_cast<uint8_t>(c) & 0xC0) == 0xC0) out += '\xC1';
        out += c;
      }
    }
  }
  // The 256-entry palette follows a 0x0C byte, padded with black to 768 bytes.
  if (recipe.bits == 8 && recipe.planes == 1) {
    std::string palette(recipe.palette.begin(), recipe.palette.end());
    palette.resize(768, '\0');
    out += '\x0C' + palette;
  }
  return out;
}

}  // namespace brannock::testing
