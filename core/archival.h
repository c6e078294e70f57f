// Archival output: what PDF/A-1b asks of a libharu document beyond an ordinary PDF, kept in
// one place that the assembly consults for each image and once before the save.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct _HPDF_Doc_Rec;

namespace brannock {

/// The PDF/A-1b side of one libharu document. Made only for archival output: neither making
/// it nor asking it about profiles changes the document; only Finish does.
class ArchivalDocument {
 public:
  /// For `doc`, which must outlive this object.
  explicit ArchivalDocument(_HPDF_Doc_Rec* doc) : doc_(doc) {}

  /// The ICC profile an image may carry in place of `icc` (grey, RGB or CMYK): a version 2
  /// profile (up to 2.4) as it stands; a later one rewritten by Little CMS as version 2.1
  /// when the rewrite gives the same colours (relative colorimetric, within one 8-bit level);
  /// empty when neither holds or `icc` is no usable profile, and then the image must not
  /// keep it: its pixels are to be brought to sRGB, which the output intent describes.
  /// Each profile is judged once per document; safe to call from several threads.
  std::vector<uint8_t> AllowedProfile(const std::vector<uint8_t>& icc);

  /// True when an image of `components` (1, 3 or 4) carrying `icc` (empty: none) may stay as
  /// it is, its profile replaced by AllowedProfile; false when its pixels must be brought to
  /// sRGB first (a refused profile, or CMYK without a profile). Safe from several threads.
  bool MayKeep(const std::vector<uint8_t>& icc, int components) {
    return icc.empty() ? AllowsDeviceSpace(components) : !AllowedProfile(icc).empty();
  }

  /// True when an image may name the device space of `components` (1 grey, 3 RGB, 4 CMYK)
  /// under the document's sRGB output intent: grey and RGB may, CMYK may not (it needs an
  /// ICCBased space, or its pixels brought to sRGB).
  static bool AllowsDeviceSpace(int components) { return components == 1 || components == 3; }

  /// Makes the document PDF/A-1b. Call once, after the last page is drawn and before the
  /// save. Sets the document information (Title `title`, made valid UTF-8 without control
  /// characters; CreationDate and ModDate from DocumentTime in UTC; the Producer already
  /// set stays) and the same in XMP metadata, the PDF/A-1B identification, an sRGB output
  /// intent, and a file ID that is a hash of the document's content, so that the same pages
  /// at the same DocumentTime give the same bytes (the text layer's font carries the
  /// entries PDF/A-1 asks of a font itself). Reads every streamed image's data once for the
  /// hash, opening
  /// and closing it as the save does. False when a step failed (the PDF library reports its
  /// own errors through the document's error handler); the document is then not PDF/A and
  /// should not be saved as such.
  bool Finish(const std::string& title);

 private:
  _HPDF_Doc_Rec* doc_;
  std::mutex mutex_;  // guards allowed_
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> allowed_;  // by the profile given
};

/// The archival title for an output path: its file name without a final ".pdf" (any case).
std::string ArchivalTitle(const std::string& outputPath);

/// The time an archival document states: SOURCE_DATE_EPOCH when it holds a whole number of
/// seconds since 1970 (at most 9999-12-31), else now.
std::time_t DocumentTime();

}  // namespace brannock
