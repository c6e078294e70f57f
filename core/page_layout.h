// Where a picture goes: the page box and the picture's rectangle on it, from the picture's
// pixel size, its resolution and the page size a person chose.
#pragma once

#include <cstdint>
#include <string>

namespace brannock {

/// The page size a person chose.
enum class PageSize {
  kFirstPicture,  ///< every page the first loaded picture's size in pixels, one point each
  kPicture,       ///< every page its own picture's size at the picture's resolution
  kA4,
  kA3,
  kA5,
  kLetter,
  kLegal,
};

/// The console's word for a page size ("first", "picture", "a4", ...), the one settings.ini
/// stores too.
const char* PageSizeWord(PageSize size);
/// The page size a word names, in any letter case; false for any other word.
bool ParsePageSize(const std::string& word, PageSize& size);

/// Dots per inch as the file states them, per axis; 0 when it states none.
struct Resolution {
  double x = 0;
  double y = 0;
  /// Both axes stated.
  bool IsKnown() const { return x > 0 && y > 0; }
};

/// One page: its box and where its picture is drawn, in points, origin at the lower left.
struct PagePlacement {
  double pageWidth = 0;
  double pageHeight = 0;
  double left = 0;  ///< the picture's lower-left corner
  double bottom = 0;
  double width = 0;  ///< the picture's drawn size
  double height = 0;
};

/// Places a picture of `pixelWidth` x `pixelHeight` (upright) on its page.
/// kFirstPicture: the page is `firstWidth` x `firstHeight` points; a picture that fits is
/// drawn at one point per pixel at whole-number offsets (the differences halved, truncated
/// toward zero), a larger one is scaled down, aspect kept, to fit and centred.
/// kPicture: the page is the picture's size at its resolution (one point per pixel without
/// one), the picture filling it. Paper sizes: that paper, landscape when the picture at its
/// resolution is wider than tall, the picture at its size centred and scaled down only when
/// it does not fit. No page side leaves 3 to 14400 points: a larger page shrinks with its
/// picture, aspect kept; a smaller side grows to 3 around its picture.
PagePlacement PlacePicture(PageSize size, uint32_t pixelWidth, uint32_t pixelHeight,
                           Resolution resolution, uint32_t firstWidth, uint32_t firstHeight);

}  // namespace brannock
