/*
 * Opens ICC profiles with Little CMS and checks their class and colour space, converts grey, RGB
 * or CMYK samples to 8-bit sRGB through them, builds RGB profiles from H.273 code points, and
 * blanks header bookkeeping so that profiles can be compared. OpenUsable is the single gate:
 * IsUsableProfile and both conversions go through it, so all three accept the same profiles.
 * Profiles and transforms are made for each call and released before it returns.
 */
#include "colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace brannock {

namespace {

// Lets Profile close its handle on every early return below.
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The size check comes before parsing, so oversized input never reaches Little CMS and the cast to
// cmsUInt32Number cannot truncate. Abstract, device link and named-colour classes fall to the
// default branch and give null.
Profile OpenUsable(const std::vector<uint8_t>& bytes, ProfileSpace space) {
  if (bytes.empty() || bytes.size() > kMaxProfileBytes) return nullptr;
  Profile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile) return nullptr;
  switch (cmsGetDeviceClass(profile.get())) {
    case cmsSigDisplayClass:
    case cmsSigInputClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
      break;
    default:
      return nullptr;
  }
  const cmsColorSpaceSignature wanted = space == ProfileSpace::kGrey  ? cmsSigGrayData
                                        : space == ProfileSpace::kRgb ? cmsSigRgbData
                                                                      : cmsSigCmykData;
  if (cmsGetColorSpace(profile.get()) != wanted) return nullptr;
  return profile;
}

}  // namespace

bool IsUsableProfile(const std::vector<uint8_t>& profile, ProfileSpace space) {
  return OpenUsable(profile, space) != nullptr;
}

bool ConvertCmykToSrgb(const std::vector<uint8_t>& profile, const uint8_t* cmyk, size_t pixels,
                       uint8_t* rgb) {
  Profile source = OpenUsable(profile, ProfileSpace::kCmyk);
  if (!source) return false;
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;
  cmsHTRANSFORM transform =
      cmsCreateTransform(source.get(), TYPE_CMYK_8, srgb.get(), TYPE_RGB_8,
                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
  // Each failure returns before anything is written, which is how rgb stays untouched.
  if (!transform) return false;
  // A piece at a time through a copy, so that the output may overwrite the input behind it.
  constexpr size_t kStep = 4096;
  std::vector<uint8_t> piece(4 * kStep);
  // Each pixel is written as 3 bytes at an offset behind its 4 input bytes. With rgb equal to
  // cmyk, the first piece reads bytes 0 to 16383 and writes 0 to 12287, below the next piece's
  // input at 16384. So input not yet read is never overwritten.
  for (size_t done = 0; done < pixels; done += kStep) {
    const size_t count = std::min(kStep, pixels - done);
    std::memcpy(piece.data(), cmyk + 4 * done, 4 * count);
    cmsDoTransform(transform, piece.data(), rgb + 3 * done, static_cast<cmsUInt32Number>(count));
  }
  cmsDeleteTransform(transform);
  return true;
}

bool ConvertToSrgb(const std::vector<uint8_t>& profile, bool grey, const uint8_t* samples,
                   size_t pixels, uint8_t* rgb) {
  Profile source = OpenUsable(profile, grey ? ProfileSpace::kGrey : ProfileSpace::kRgb);
  if (!source) return false;
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;
  // Unlike the CMYK path, this transform uses no black-point compensation.
  cmsHTRANSFORM transform = cmsCreateTransform(source.get(), grey ? TYPE_GRAY_8 : TYPE_RGB_8,
                                               srgb.get(), TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0);
  if (!transform) return false;
  cmsDoTransform(transform, samples, rgb, static_cast<cmsUInt32Number>(pixels));
  cmsDeleteTransform(transform);
  return true;
}

std::vector<uint8_t> ProfileForCodePoints(int primaries, int transfer) {
  cmsCIExyYTRIPLE chromaticities;
  if (primaries == 12)
    chromaticities = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  else if (primaries == 9)
    chromaticities = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  else
    return {};
  // Parametric curves of type 4: Y = (aX + b)^g above d, cX below.
  static constexpr double kSrgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  static constexpr double kBt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
  const double* parameters = nullptr;
  // Other transfers, such as PQ or HLG, give an empty profile.
  if (transfer == 13)
    parameters = kSrgb;
  else if (transfer == 1 || transfer == 6 || transfer == 14 || transfer == 15)
    parameters = kBt709;
  else
    return {};
  cmsCIExyY white;
  // 6504 K gives the D65 white point.
  cmsWhitePointFromTemp(&white, 6504);
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
  if (!curve) return {};
  // All three channels share one curve.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile profile(cmsCreateRGBProfile(&white, &chromaticities, curves));
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // The first call, with a null buffer, only asks for the size; the second writes the bytes.
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size)) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  // Little CMS stamps the time of making; one encoding makes the same bytes every time.
  static constexpr uint8_t kMade[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  // Bytes 24 to 35, the date of making, are overwritten with fixed bytes; a shorter result is left
  // as it is.
  if (bytes.size() >= 36) std::memcpy(bytes.data() + 24, kMade, sizeof kMade);
  return bytes;
}

std::vector<uint8_t> ProfileIdentity(const std::vector<uint8_t>& profile) {
  std::vector<uint8_t> identity = profile;
  // A profile shorter than the 128-byte ICC header comes back unchanged, because every blanked
  // field lies in that header.
  if (identity.size() < 128) return identity;
  // CMM, date and time, platform, flags, maker and model, creator and profile ID.
  static constexpr std::pair<size_t, size_t> kBookkeeping[] = {
      {4, 8}, {24, 36}, {40, 56}, {80, 100}};
  // Each pair is a half-open byte range, from inclusive and to exclusive, that is set to zero.
  for (const auto& [from, to] : kBookkeeping)
    std::fill(identity.begin() + from, identity.begin() + to, uint8_t{0});
  return identity;
}

}  // namespace brannock
