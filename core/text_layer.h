// The words read on a picture, laid over it on its page as invisible text: a viewer finds,
// highlights and copies them where they are drawn, and the page looks as it did without.
#pragma once

#include <hpdf.h>

#include <memory>
#include <string>

#include "page_layout.h"
#include "text_recognition.h"

namespace brannock {

/// The font file the text layers use (from fonts-dejavu-core).
inline constexpr const char* kTextLayerFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/// The font of one document's text layers: a TrueType font as a composite font whose
/// character codes are the characters' Unicode values (Basic Multilingual Plane), embedded
/// with only the glyphs of the characters that the document's words use. The subset, the
/// widths and the map back to Unicode are made when the document is saved, so the object
/// must outlive the save. One per document.
class TextLayerFont {
 public:
  explicit TextLayerFont(std::string fontPath = kTextLayerFontPath);
  ~TextLayerFont();
  TextLayerFont(const TextLayerFont&) = delete;
  TextLayerFont& operator=(const TextLayerFont&) = delete;

  /// The font's dictionary in `doc`, made on the first call and the same on later ones;
  /// null when the font file cannot be read or is no usable TrueType font (then on every
  /// call), or when the document cannot take the font's objects.
  HPDF_Font Get(HPDF_Doc doc);

 private:
  friend HPDF_STATUS AddTextLayer(HPDF_Doc doc, HPDF_Page page, TextLayerFont& font,
                                  const RecognisedText& text, const PagePlacement& placement);
  struct Parts;
  // Fills in the objects that depend on the glyphs used, as the document is saved.
  static HPDF_STATUS WriteParts(HPDF_Dict type0);
  std::unique_ptr<Parts> parts_;
};

/// Writes the words of `text` (read on a picture of text.width x text.height pixels) over
/// the picture that `placement` draws on `page`: each word as its own piece of invisible
/// text (render mode 3), one font size and one baseline per line, stretched (Tz) to its
/// box's width; all inside q/Q after what the page draws already, which it leaves as it
/// was. Call it after the picture is drawn. Characters outside the Basic Multilingual Plane
/// become U+FFFD, control characters are left out. HPDF_OK also for a text without words
/// (then the page and the document stay untouched); otherwise the library's error code,
/// with the page's content possibly holding part of the layer.
HPDF_STATUS AddTextLayer(HPDF_Doc doc, HPDF_Page page, TextLayerFont& font,
                         const RecognisedText& text, const PagePlacement& placement);

}  // namespace brannock
