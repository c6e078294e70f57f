// Pictures in today's formats for the demo, the tests and the fuzzers, written with the
// encoders that Debian ships: HEIC and AVIF (libheif), WebP (libwebp and its muxer),
// JPEG XL (libjxl).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brannock::samples {

struct ModernRecipe {
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;            // `samples` are RGBA, else RGB
  std::vector<uint8_t> samples;  // 8-bit, row by row
  bool lossless = false;
  int orientation = 1;           // HEIF: irot/imir; JPEG XL: its header; others: ignored
  int exifOrientation = 0;       // an EXIF block with this Orientation (HEIF, WebP); 0: none
  std::vector<uint8_t> profile;  // an ICC profile to embed
  int frames = 1;                // WebP: an animation of this many frames (each one darker)
  // AVIF by MakeAvif: a clean aperture (clap) of cropWidth x cropHeight (0: none) whose
  // centre lies (cropDx / 2, cropDy / 2) pixels right of and below the picture's.
  uint32_t cropWidth = 0;
  uint32_t cropHeight = 0;
  int cropDx = 0;
  int cropDy = 0;
  int chroma = 444;           // AVIF by MakeAvif: 444 (lossless RGB), 420, or 400 (no chroma)
  bool limitedRange = false;  // AVIF by MakeAvif, 420 and 400: luma from 16 to 235
};

/// A HEIC (HEVC) or AVIF (AV1) file; empty when the encoder is not installed.
std::string MakeHeif(const ModernRecipe& recipe, bool avif);

/// An AVIF written by libavif, lossless (or 4:2:0 or 4:0:0 as `recipe.chroma` says), with
/// irot and imir for `recipe.orientation` (an EXIF value), the clean aperture and profile
/// the recipe asks for. With `sequence`, an image sequence of `recipe.frames` frames (each one
/// darker) as encoders write animations: brand avis, a track and no still image. Empty
/// without an AV1 encoder.
std::string MakeAvif(const ModernRecipe& recipe, bool sequence);

/// A WebP file: lossy or lossless, with alpha, an animation, ICCP and EXIF chunks as asked.
std::string MakeWebp(const ModernRecipe& recipe);

/// A JPEG XL file (a bare codestream, or a container when it carries a profile).
std::string MakeJxl(const ModernRecipe& recipe);

}  // namespace brannock::samples
