/*
 * Encodes one ModernRecipe's 8-bit RGB or RGBA samples into AVIF, HEIF/HEIC, WebP or JPEG XL bytes
 * and returns the file as a std::string, which is empty on the failures each maker checks. Each
 * maker creates and releases its own library objects within the call, and the makers share no
 * state, so they can be called in any order. ExifTiff builds the EXIF block that MakeHeif and
 * MakeWebp attach. WriteToString is the libheif writer callback that collects MakeHeif's output.
 * MakeAvif also patches its finished bytes: it rewrites the clap values and, for sequences, turns
 * the still image's meta box into free space and renames brands.
 */
#include "codec_makers.h"

#include <avif/avif.h>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <memory>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace brannock::samples {

namespace {

// An EXIF block (a TIFF structure, little-endian) whose first IFD holds the Orientation.
std::string ExifTiff(int orientation) {
  // The orientation is appended as a single char, so values above 255 keep only their low byte;
  // the block is always 26 bytes long.
  std::string tiff("II*\0\x08\0\0\0\x01\0", 10);
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);
  tiff += static_cast<char>(orientation);
  tiff += std::string("\0\0\0\0\0\0\0", 7);
  return tiff;
}

// libheif writer callback: appends each block that heif_context_write hands it to the std::string
// given as userdata (MakeHeif passes its out) and always reports success.
heif_error WriteToString(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

}  // namespace

std::string MakeAvif(const ModernRecipe& recipe, bool sequence) {
  avifEncoder* encoder = avifEncoderCreate();
  // Speed 10 is libavif's fastest setting, and both quantizer bounds are 0. With timescale 10 and
  // each frame added with duration 1, every sequence frame lasts a tenth of a second.
  encoder->speed = 10;
  encoder->minQuantizer = encoder->maxQuantizer = 0;
  encoder->timescale = 10;
  // added stays true only while every frame converts and is added; the first failure ends the loop
  // and skips avifEncoderFinish, so the result is empty.
  bool added = true;
  // A still always has one frame whatever recipe.frames says; a sequence has at least one, so 0 or
  // a negative count still gives one frame.
  const int frames = sequence ? std::max(1, recipe.frames) : 1;
  for (int frame = 0; frame < frames && added; ++frame) {
    // Any chroma value other than 400 or 420 falls back to 4:4:4.
    const avifPixelFormat format = recipe.chroma == 400   ? AVIF_PIXEL_FORMAT_YUV400
                                   : recipe.chroma == 420 ? AVIF_PIXEL_FORMAT_YUV420
                                                          : AVIF_PIXEL_FORMAT_YUV444;
    avifImage* image = avifImageCreate(recipe.width, recipe.height, 8, format);
    // 4:4:4 uses the identity matrix, so RGB is stored without a colour transform; only the
    // subsampled formats use BT.601 and honour limitedRange.
    if (format == AVIF_PIXEL_FORMAT_YUV444) {
      image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;  // lossless RGB
    } else {
      image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
      image->yuvRange = recipe.limitedRange ? AVIF_RANGE_LIMITED : AVIF_RANGE_FULL;
    }
    // A refused profile is ignored, and the file is written without one.
    if (!recipe.profile.empty())
      (void)avifImageSetProfileICC(image, recipe.profile.data(), recipe.profile.size());
    if (recipe.cropWidth > 0) {
      // A box that covers the picture for now: the encoder refuses some of those the
      // readers must show (an edge between chroma samples or between pixels).
      image->transformFlags |= AVIF_TRANSFORM_CLAP;
      // The clap fields are numerator/denominator pairs: width/1 by height/1 at offset 0 is the
      // whole picture. The byte patch after encoding replaces these values with the requested box.
      image->clap = {recipe.width, 1, recipe.height, 1, 0, 1, 0, 1};
    }
    // EXIF orientations as rotations (counter-clockwise quarter turns) and then a mirror
    // (0: top and bottom exchanged, 1: left and right).
    static constexpr int kTurns[9] = {0, 0, 0, 2, 0, 1, 3, 3, 1};
    static constexpr int kMirror[9] = {-1, -1, 1, -1, 0, 0, -1, 0, -1};
    // Values outside 1..8 become 1, which has no turns and mirror -1, so neither irot nor imir is
    // written; entry 0 of both tables is never read. For example, orientation 6 gives 3 quarter
    // turns and no mirror, and 5 gives 1 turn with mirror 0.
    const int orientation = recipe.orientation >= 1 && recipe.orientation <= 8 ? recipe.orientation : 1;
    if (kTurns[orientation]) {
      image->transformFlags |= AVIF_TRANSFORM_IROT;
      image->irot.angle = static_cast<uint8_t>(kTurns[orientation]);
    }
    if (kMirror[orientation] >= 0) {
      image->transformFlags |= AVIF_TRANSFORM_IMIR;
#if AVIF_VERSION_MAJOR >= 1
      image->imir.axis = static_cast<uint8_t>(kMirror[orientation]);
#else
      image->imir.mode = static_cast<uint8_t>(kMirror[orientation]);
#endif
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = recipe.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    // Each frame works on a copy. Colour bytes are shifted right by the frame index, so 200
    // becomes 200, 100, 50 for frames 0 to 2. With RGBA, every fourth byte (the alpha) is kept as
    // it is.
    std::vector<uint8_t> samples = recipe.samples;
    for (size_t i = 0; i < samples.size(); ++i)
      if (!recipe.alpha || i % 4 != 3) samples[i] = static_cast<uint8_t>(samples[i] >> frame);
    rgb.pixels = samples.data();
    // Rows are read as tightly packed, width times 3 or 4 bytes, so recipe.samples must hold at
    // least width x height pixels in that layout.
    rgb.rowBytes = recipe.width * (recipe.alpha ? 4 : 3);
    added = avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK &&
            avifEncoderAddImage(encoder, image, 1, AVIF_ADD_IMAGE_FLAG_NONE) == AVIF_RESULT_OK;
    avifImageDestroy(image);
  }
  avifRWData written = AVIF_DATA_EMPTY;
  std::string out;
  if (added && avifEncoderFinish(encoder, &written) == AVIF_RESULT_OK)
    out.assign(reinterpret_cast<const char*>(written.data), written.size);
  // written is freed whether or not Finish succeeded; on success its bytes have already been
  // copied into out.
  avifRWDataFree(&written);
  avifEncoderDestroy(encoder);
  // The first "clap" in the output is taken as the box type. The 36 bytes checked are that type
  // plus eight 32-bit fields, each written high byte first: a cropWidth of 300 becomes 00 00 01
  // 2C. The offsets are dx/2 and dy/2 pixels, and a negative cropDx keeps its two's-complement
  // bits.
  const size_t clap = recipe.cropWidth > 0 ? out.find("clap") : std::string::npos;
  if (clap != std::string::npos && clap + 36 <= out.size()) {
    const auto dx = static_cast<uint32_t>(recipe.cropDx), dy = static_cast<uint32_t>(recipe.cropDy);
    const uint32_t box[8] = {recipe.cropWidth, 1, recipe.cropHeight, 1, dx, 2, dy, 2};
    for (int i = 0; i < 32; ++i)
      out[clap + 4 + i] = static_cast<char>(box[i / 4] >> (24 - 8 * (i % 4)));
  }
  if (!sequence) return out;
  // libavif also writes the first frame as a still image: its meta box becomes free space
  // (so no offset moves) and the still image's brands go from the file type box.
  const size_t typeBox = out.size() >= 8 ? uint32_t(uint8_t(out[0])) << 24 | uint8_t(out[3]) : 0;
  if (typeBox == 0 || out.compare(4, 4, "ftyp") != 0 || out.compare(typeBox + 4, 4, "meta") != 0)
    return {};
  // Only the type changes and the box keeps its length, so every offset in the file still points
  // at the same bytes.
  out.replace(typeBox + 4, 4, "free");
  // Each 4-byte step from offset 8 to the end of the file type box is checked, covering the major
  // brand, the minor version word and the compatible brands; avif becomes avis and mif1 becomes
  // msf1.
  for (size_t at = 8; at + 4 <= typeBox; at += 4) {
    if (out.compare(at, 4, "avif") == 0) out.replace(at, 4, "avis");
    if (out.compare(at, 4, "mif1") == 0) out.replace(at, 4, "msf1");
  }
  return out;
}

std::string MakeHeif(const ModernRecipe& recipe, bool avif) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::string out;
  // Having no encoder for the chosen format is the missing-codec case: the context is freed and an
  // empty string is returned.
  if (heif_context_get_encoder_for_format(
          context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
          .code != heif_error_Ok) {
    heif_context_free(context);
    return out;
  }
  // Lossy quality 95 is set first, and recipe.lossless then switches lossless mode on or off.
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_encoder_set_lossless(encoder, recipe.lossless);
  heif_image* image = nullptr;
  heif_image_create(
      static_cast<int>(recipe.width), static_cast<int>(recipe.height), heif_colorspace_RGB,
      recipe.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, static_cast<int>(recipe.width),
                       static_cast<int>(recipe.height), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const size_t row = recipe.width * (recipe.alpha ? 4 : 3);
  // Plane rows may be longer than the data (stride), so each source row of width x 3 or 4 bytes is
  // copied to its own stride offset rather than in one block.
  for (uint32_t y = 0; y < recipe.height; ++y)
    std::memcpy(plane + size_t(stride) * y, recipe.samples.data() + row * y, row);
  if (!recipe.profile.empty())
    heif_image_set_raw_color_profile(image, "prof", recipe.profile.data(), recipe.profile.size());
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The recipe's orientation is cast unchanged, so it is read in the 1..8 EXIF numbering that
  // heif_orientation uses.
  options->image_orientation = static_cast<heif_orientation>(recipe.orientation);
  heif_image_handle* handle = nullptr;
  if (heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok) {
    // The EXIF block needs the handle of the encoded image, so it is attached only after a
    // successful encode, and only when exifOrientation is nonzero.
    if (recipe.exifOrientation) {
      const std::string exif = ExifTiff(recipe.exifOrientation);
      heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    }
    // Writer version 1, whose callback appends every block to out.
    heif_writer writer = {1, WriteToString};
    heif_context_write(context, &writer, &out);
    heif_image_handle_release(handle);
  }
  // Cleanup runs on both the success and the failure paths of the encode; the handle is released
  // inside the success branch, the only place where it is set.
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return out;
}

std::string MakeWebp(const ModernRecipe& recipe) {
  const int w = static_cast<int>(recipe.width), h = static_cast<int>(recipe.height);
  // Source rows are tightly packed at 3 or 4 bytes per pixel.
  const int stride = w * (recipe.alpha ? 4 : 3);
  WebPData image;
  WebPDataInit(&image);
  // Two or more frames give an animation; 0 or 1 gives a single picture.
  if (recipe.frames > 1) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Animation frames are always lossless, whatever recipe.lossless says.
    config.lossless = 1;
    for (int frame = 0; frame < recipe.frames; ++frame) {
      WebPPicture picture;
      WebPPictureInit(&picture);
      picture.width = w;
      picture.height = h;
      picture.use_argb = 1;
      // The colour bytes of frame n are divided by n + 1, so 200 gives 200, 100 and 66 for frames
      // 0 to 2; alpha bytes stay as they are.
      std::vector<uint8_t> samples = recipe.samples;
      for (size_t i = 0; i < samples.size(); ++i)
        if (!recipe.alpha || i % 4 != 3)
          samples[i] = static_cast<uint8_t>(samples[i] / (frame + 1));
      recipe.alpha ? WebPPictureImportRGBA(&picture, samples.data(), stride)
                   : WebPPictureImportRGB(&picture, samples.data(), stride);
      // Frame n starts at n * 100 ms.
      WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
      WebPPictureFree(&picture);
    }
    // The closing call without a picture sets the end time, so the last frame also lasts 100 ms.
    // Assemble then writes the finished file into image.
    WebPAnimEncoderAdd(encoder, nullptr, recipe.frames * 100, nullptr);
    WebPAnimEncoderAssemble(encoder, &image);
    WebPAnimEncoderDelete(encoder);
  } else {
    uint8_t* packed = nullptr;
    const uint8_t* samples = recipe.samples.data();
    // Lossless, or lossy at quality 95. On failure these encoders return size 0, which gives an
    // empty result.
    image.size = recipe.lossless
                     ? (recipe.alpha ? WebPEncodeLosslessRGBA(samples, w, h, stride, &packed)
                                     : WebPEncodeLosslessRGB(samples, w, h, stride, &packed))
                     : (recipe.alpha ? WebPEncodeRGBA(samples, w, h, stride, 95, &packed)
                                     : WebPEncodeRGB(samples, w, h, stride, 95, &packed));
    image.bytes = packed;
  }
  std::string out;
  // Without a profile or EXIF, the encoder's bytes are used as they are; otherwise the mux
  // rebuilds the file with the extra chunks.
  if (recipe.profile.empty() && !recipe.exifOrientation) {
    out.assign(reinterpret_cast<const char*>(image.bytes), image.size);
  } else {
    // copy_data 1 makes the mux hold its own copies of the image and of each chunk set below.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    if (!recipe.profile.empty()) {
      const WebPData profile = {recipe.profile.data(), recipe.profile.size()};
      WebPMuxSetChunk(mux, "ICCP", &profile, 1);
    }
    const std::string exif = ExifTiff(recipe.exifOrientation);
    if (recipe.exifOrientation) {
      const WebPData block = {reinterpret_cast<const uint8_t*>(exif.data()), exif.size()};
      WebPMuxSetChunk(mux, "EXIF", &block, 1);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxAssemble(mux, &assembled);
    out.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
  }
  // image is cleared on both paths, freeing either the encoder's buffer or the assembled
  // animation.
  WebPDataClear(&image);
  return out;
}

std::string MakeJxl(const ModernRecipe& recipe) {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  // The container is used only when a profile is embedded; otherwise the output is a bare
  // codestream.
  if (!recipe.profile.empty()) JxlEncoderUseContainer(encoder, JXL_TRUE);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = recipe.width;
  info.ysize = recipe.height;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.num_extra_channels = recipe.alpha ? 1 : 0;
  info.alpha_bits = recipe.alpha ? 8 : 0;
  // uses_original_profile keeps the colour space as given, which lossless frames need.
  info.uses_original_profile = JXL_TRUE;
  info.orientation = static_cast<JxlOrientation>(recipe.orientation);
  JxlEncoderSetBasicInfo(encoder, &info);
  if (recipe.profile.empty()) {
    JxlColorEncoding srgb;
    // Without a profile the picture is declared as sRGB; JXL_FALSE selects colour rather than
    // grey.
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder, &srgb);
  } else {
    JxlEncoderSetICCProfile(encoder, recipe.profile.data(), recipe.profile.size());
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  // 3 or 4 channels, one byte per sample; alignment 0 means rows are packed back to back.
  const JxlPixelFormat format = {recipe.alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlEncoderAddImageFrame(settings, &format, recipe.samples.data(), recipe.samples.size());
  // Input is closed before any output is drawn, so the loop below receives the whole file.
  JxlEncoderCloseInput(encoder);
  // The buffer starts at 4096 bytes and doubles whenever the encoder needs more room, each pass
  // resuming at written. A 6000-byte file fills 4096 bytes, grows to 8192 and ends with written at
  // 6000.
  std::string out(4096, '\0');
  size_t written = 0;
  for (;;) {
    uint8_t* next = reinterpret_cast<uint8_t*>(out.data()) + written;
    size_t room = out.size() - written;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
    written = out.size() - room;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) {
      // Any status other than success empties the result.
      if (status != JXL_ENC_SUCCESS) written = 0;
      break;
    }
    out.resize(out.size() * 2);
  }
  out.resize(written);
  JxlEncoderDestroy(encoder);
  return out;
}

}  // namespace brannock::samples
