// AVIF decoded by libavif: the primary image or a sequence's first frame, cropped here,
// its rotation and mirror said as an orientation.
#include "avif_decoder.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "colour_profile.h"

namespace brannock {

namespace {

struct DecoderDestroy {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDestroy>;

struct ImageDestroy {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using Image = std::unique_ptr<avifImage, ImageDestroy>;

// A decoder that has read the file's boxes: the primary item where there is one (the
// picture a viewer shows), else the first track's first frame.
Decoder Parse(const uint8_t* data, size_t size) {
  for (const avifDecoderSource source :
       {AVIF_DECODER_SOURCE_PRIMARY_ITEM, AVIF_DECODER_SOURCE_TRACKS}) {
    Decoder decoder(avifDecoderCreate());
    if (!decoder) return nullptr;
    decoder->requestedSource = source;
    // Viewers show files that bend the rules (a missing pixi, an odd clap): so do we.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->maxThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (avifDecoderSetIOMemory(decoder.get(), data, size) == AVIF_RESULT_OK &&
        avifDecoderParse(decoder.get()) == AVIF_RESULT_OK)
      return decoder;
  }
  return nullptr;
}

// The part of the coded picture that is shown, rounded as libheif rounds it (the left edge
// down, the top edge to the nearest row), so that both readers show the same pixels; the
// whole picture when the box is unusable. libavif's own conversion of the box refuses edges
// between two chroma samples (270 rows shown as 256 start at row 7) and between two pixels:
// the crop here comes after the conversion to RGB, where any edge will do.
avifCropRect ShownRect(const avifImage* image) {
  const avifCropRect whole{0, 0, image->width, image->height};
  if (!(image->transformFlags & AVIF_TRANSFORM_CLAP)) return whole;
  const avifCleanApertureBox& clap = image->clap;
  if (clap.widthD == 0 || clap.heightD == 0 || clap.horizOffD == 0 || clap.vertOffD == 0)
    return whole;
  const auto ratio = [](double numerator, double denominator) { return numerator / denominator; };
  const double width = ratio(clap.widthN, clap.widthD);
  const double height = ratio(clap.heightN, clap.heightD);
  // The centre's offsets are signed.
  const double dx =
      ratio(static_cast<int32_t>(clap.horizOffN), static_cast<int32_t>(clap.horizOffD));
  const double dy = ratio(static_cast<int32_t>(clap.vertOffN), static_cast<int32_t>(clap.vertOffD));
  const double left = std::floor(dx + (image->width - width) / 2);
  const double top = std::floor(dy + (image->height - height) / 2 + 0.5);
  const double right = std::min<double>(left + std::round(width), image->width);
  const double bottom = std::min<double>(top + std::round(height), image->height);
  const double x = std::max(0.0, left), y = std::max(0.0, top);
  if (!(right - x >= 2 && bottom - y >= 2)) return whole;
  return {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(right - x),
          static_cast<uint32_t>(bottom - y)};
}

// irot turns counter-clockwise in quarter turns.
int QuarterTurns(const avifImage* image) {
  return image->transformFlags & AVIF_TRANSFORM_IROT ? image->irot.angle & 3 : 0;
}

// imir: 0 exchanges top and bottom, 1 left and right; -1 for none.
int MirrorAxis(const avifImage* image) {
  if (!(image->transformFlags & AVIF_TRANSFORM_IMIR)) return -1;
#if AVIF_VERSION_MAJOR >= 1
  return image->imir.axis & 1;
#else
  return image->imir.mode & 1;
#endif
}

// The EXIF orientation that irot (counter-clockwise quarter turns) and then imir say.
int Orientation(const avifImage* image) {
  static constexpr int kOrientations[4][3] = {
      {1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};  // [turns][no mirror, axis 0, axis 1]
  return kOrientations[QuarterTurns(image)][MirrorAxis(image) + 1];
}

// The luma plane (and alpha) of `image` alone, its planes shared: converted to RGB, it gives
// R = G = B, the grey that the luma means at the picture's range and depth.
Image LumaOnly(const avifImage* image) {
  Image view(avifImageCreateEmpty());
  const avifCropRect whole{0, 0, image->width, image->height};
  if (!view || avifImageSetViewRect(view.get(), image, &whole) != AVIF_RESULT_OK) return nullptr;
  view->yuvFormat = AVIF_PIXEL_FORMAT_YUV400;
  for (const int plane : {AVIF_CHAN_U, AVIF_CHAN_V}) {
    view->yuvPlanes[plane] = nullptr;
    view->yuvRowBytes[plane] = 0;
  }
  // Without chroma every matrix gives the same grey, but libavif converts 4:0:0 only
  // through a matrix with luma weights, which identity and YCgCo lack.
  view->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  return view;
}

// The first colour sample and the alpha of each pixel, in place.
template <typename Sample>
void KeepGrey(std::vector<Sample>& samples, bool alpha) {
  const size_t stride = alpha ? 4 : 3;
  size_t out = 0;
  for (size_t in = 0; in < samples.size(); in += stride) {
    samples[out++] = samples[in];
    if (alpha) samples[out++] = samples[in + 3];
  }
  samples.resize(out);
}

// The clean aperture of interleaved samples, in place.
template <typename Sample>
void Crop(std::vector<Sample>& samples, uint32_t width, size_t channels, const avifCropRect& rect) {
  Sample* out = samples.data();
  for (uint32_t y = 0; y < rect.height; ++y) {
    const Sample* row = &samples[((size_t{rect.y} + y) * width + rect.x) * channels];
    out = std::copy(row, row + size_t{rect.width} * channels, out);
  }
  samples.resize(size_t{rect.width} * rect.height * channels);
}

std::vector<uint8_t> ProfileOf(const avifImage* image) {
  if (image->icc.size > 0) {
    if (image->icc.size > kMaxProfileBytes) return {};
    return std::vector<uint8_t>(image->icc.data, image->icc.data + image->icc.size);
  }
  return ProfileForCodePoints(image->colorPrimaries, image->transferCharacteristics);
}

}  // namespace

bool ReadAvifSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
  const Decoder decoder = Parse(data, size);
  if (!decoder) return false;
  const avifCropRect rect = ShownRect(decoder->image);
  if (rect.width == 0 || rect.height == 0) return false;
  const bool sideways = QuarterTurns(decoder->image) % 2 == 1;
  width = sideways ? rect.height : rect.width;
  height = sideways ? rect.width : rect.height;
  return true;
}

bool DecodeAvif(const uint8_t* data, size_t size, DecodedPicture& picture) {
  const Decoder decoder = Parse(data, size);
  if (!decoder || avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK) return false;
  const avifImage* image = decoder->image;
  if (image->width == 0 || image->height == 0) return false;
  picture = DecodedPicture{};
  picture.profile = ProfileOf(image);
  // A picture without chroma, or one whose profile says grey, is its luma: a grey picture,
  // which keeps a grey profile (an RGB one could not) and whatever chroma noise the coding
  // left stays out of it.
  Image lumaOnly;
  if (image->yuvFormat == AVIF_PIXEL_FORMAT_YUV400 ||
      IsUsableProfile(picture.profile, ProfileSpace::kGrey)) {
    lumaOnly = LumaOnly(image);
    if (!lumaOnly) return false;
    picture.colours = 1;
  }
  picture.alpha = image->alphaPlane != nullptr;
  picture.premultiplied = picture.alpha && image->alphaPremultiplied;
  picture.deep = image->depth > 8;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = picture.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = picture.deep ? 16 : 8;
  rgb.alphaPremultiplied = picture.premultiplied;  // as stored: compositing knows the kind
  const size_t converted = picture.alpha ? 4 : 3;
  const size_t samples = size_t{image->width} * image->height * converted;
  rgb.rowBytes = static_cast<uint32_t>(image->width * converted * (picture.deep ? 2 : 1));
  if (picture.deep) {
    picture.deepSamples.resize(samples);
    rgb.pixels = reinterpret_cast<uint8_t*>(picture.deepSamples.data());
  } else {
    picture.samples.resize(samples);
    rgb.pixels = picture.samples.data();
  }
  if (avifImageYUVToRGB(lumaOnly ? lumaOnly.get() : image, &rgb) != AVIF_RESULT_OK) return false;
  if (lumaOnly) {
    if (picture.deep)
      KeepGrey(picture.deepSamples, picture.alpha);
    else
      KeepGrey(picture.samples, picture.alpha);
  }

  const size_t channels = static_cast<size_t>(picture.colours) + (picture.alpha ? 1 : 0);
  const avifCropRect rect = ShownRect(image);
  picture.width = rect.width;
  picture.height = rect.height;
  if (rect.width != image->width || rect.height != image->height) {
    if (picture.deep)
      Crop(picture.deepSamples, image->width, channels, rect);
    else
      Crop(picture.samples, image->width, channels, rect);
  }
  picture.orientation = Orientation(image);
  return true;
}

}  // namespace brannock
