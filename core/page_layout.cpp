/*
 * Turns the page size a person chose into a page box and a picture rectangle in points. One table
 * of sizes serves the word lookups in both directions and gives PlacePicture its paper.
 * PlacePicture takes one of three paths: the first picture's pixel box, the picture's own size
 * within the side limits, or a named paper turned for wide pictures. ShrinkToFit never enlarges,
 * so a picture is only ever scaled down.
 */
#include "page_layout.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace brannock {

namespace {

// Bounds on a kPicture page's sides only; the paper and first-picture paths do not apply them.
constexpr double kMinPageSide = 3;
constexpr double kMaxPageSide = 14400;
constexpr double kPointsPerInch = 72;

struct PageSizeEntry {
  PageSize size;
  const char* word;
  double width;  // portrait paper in points; 0 for the sizes the picture decides
  double height;
};

// kFirstPicture stays first: EntryFor falls back to this entry, whose zero sizes and word "first"
// then stand for any size not listed.
constexpr PageSizeEntry kPageSizes[] = {
    {PageSize::kFirstPicture, "first", 0, 0}, {PageSize::kPicture, "picture", 0, 0},
    {PageSize::kA4, "a4", 595.276, 841.89},   {PageSize::kA3, "a3", 841.89, 1190.551},
    {PageSize::kA5, "a5", 419.528, 595.276},  {PageSize::kLetter, "letter", 612, 792},
    {PageSize::kLegal, "legal", 612, 1008},
};

const PageSizeEntry& EntryFor(PageSize size) {
  for (const PageSizeEntry& entry : kPageSizes)
    if (entry.size == size) return entry;
  return kPageSizes[0];
}

// The largest factor, at most 1, that brings width x height inside room x room.
double ShrinkToFit(double width, double height, double roomWidth, double roomHeight) {
  // With 2000 x 1000 into 595.276 x 841.89 the factors are 1, 0.298 and 0.842, so the picture
  // becomes about 595 x 298.
  return std::min({1.0, roomWidth / width, roomHeight / height});
}

// Puts a picture of width x height at the centre of the page.
void Centre(PagePlacement& placement, double width, double height) {
  placement.width = width;
  placement.height = height;
  placement.left = (placement.pageWidth - width) / 2;
  placement.bottom = (placement.pageHeight - height) / 2;
}

}  // namespace

const char* PageSizeWord(PageSize size) { return EntryFor(size).word; }

bool ParsePageSize(const std::string& word, PageSize& size) {
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const PageSizeEntry& entry : kPageSizes) {
    if (lower == entry.word) {
      size = entry.size;
      return true;
    }
  }
  return false;
}

PagePlacement PlacePicture(PageSize size, uint32_t pixelWidth, uint32_t pixelHeight,
                           Resolution resolution, uint32_t firstWidth, uint32_t firstHeight) {
  PagePlacement placement;
  const double w = pixelWidth, h = pixelHeight;
  // A zero side returns a placement of all zeros.
  if (w <= 0 || h <= 0) return placement;
  if (size == PageSize::kFirstPicture) {
    placement.pageWidth = firstWidth;
    placement.pageHeight = firstHeight;
    if (pixelWidth <= firstWidth && pixelHeight <= firstHeight) {
      // One point per pixel at whole-number offsets: the page a fitting picture always had.
      placement.width = w;
      placement.height = h;
      // With a page 100 wide and a picture 97 wide, the difference 3 halved is 1.5, truncated to a
      // left of 1.
      placement.left = static_cast<int>((static_cast<int>(firstWidth) - static_cast<int>(w)) * 0.5);
      placement.bottom =
          static_cast<int>((static_cast<int>(firstHeight) - static_cast<int>(h)) * 0.5);
    } else {
      const double scale = ShrinkToFit(w, h, firstWidth, firstHeight);
      Centre(placement, w * scale, h * scale);
    }
    return placement;
  }

  // The picture's size on paper; without a resolution a pixel is a point.
  double width = resolution.IsKnown() ? w * kPointsPerInch / resolution.x : w;
  // At 300 dpi a 2480-pixel side is 2480 * 72 / 300 = 595.2 points.
  double height = resolution.IsKnown() ? h * kPointsPerInch / resolution.y : h;
  if (size == PageSize::kPicture) {
    const double scale = ShrinkToFit(width, height, kMaxPageSide, kMaxPageSide);
    width *= scale;
    height *= scale;
    // Only the page grows to 3 points; a 1-point-wide picture keeps its width, centred with 1
    // point on each side.
    placement.pageWidth = std::max(width, kMinPageSide);
    placement.pageHeight = std::max(height, kMinPageSide);
    Centre(placement, width, height);
    return placement;
  }
  const PageSizeEntry& paper = EntryFor(size);
  placement.pageWidth = paper.width;
  placement.pageHeight = paper.height;
  // A square picture keeps portrait paper; only a strictly wider one turns it.
  if (width > height) std::swap(placement.pageWidth, placement.pageHeight);
  // A picture smaller than the paper keeps its own size, since the factor is capped at 1.
  const double scale = ShrinkToFit(width, height, placement.pageWidth, placement.pageHeight);
  Centre(placement, width * scale, height * scale);
  return placement;
}

}  // namespace brannock
