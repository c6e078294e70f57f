/*
 * Checks PlacePicture, which turns a picture's pixel size and resolution into a page size and a
 * placed picture rectangle, against a table of cases run in one loop. Each row picks a PageSize
 * mode; only the kFirstPicture rows use firstWidth and firstHeight, and the others pass 1, 1. The
 * expected values scale pixels to points: for example, 2480 px at 300 per inch gives 2480 × 72 /
 * 300 = 595.2.
 */
#include "page_layout.h"

#include <gtest/gtest.h>

namespace brannock {
namespace {

TEST(PlacePicture, PagesAndPicturesForEveryPageSize) {
  // A default Resolution; the rows that use it expect one point per pixel.
  const Resolution none;
  const struct Case {
    const char* what;
    PageSize size;
    uint32_t width, height;
    Resolution resolution;
    // In the kFirstPicture rows these match the expected page size. A 51×97 picture on a 100×100
    // page sits at (100−51)/2 = 24.5 and (100−97)/2 = 1.5, which the row expects as 24 and 1.
    uint32_t firstWidth, firstHeight;
    PagePlacement expected;  // page width, height; picture left, bottom, width, height
  } cases[] = {
      {"first: fits, offsets truncated", PageSize::kFirstPicture, 51, 97, none, 100, 100,
       {100, 100, 24, 1, 51, 97}},
      {"first: the resolution changes nothing", PageSize::kFirstPicture, 50, 100, {300, 300},
       100, 200, {100, 200, 25, 50, 50, 100}},
      {"first: taller than the page shrinks to fit", PageSize::kFirstPicture, 120, 220, none,
       100, 200, {100, 200, 0, 8.33333, 100, 183.33333}},
      {"first: wider only shrinks too", PageSize::kFirstPicture, 200, 50, none, 100, 100,
       {100, 100, 0, 37.5, 100, 25}},
      {"picture: at its resolution", PageSize::kPicture, 2480, 3508, {300, 300}, 1, 1,
       {595.2, 841.92, 0, 0, 595.2, 841.92}},
      {"picture: a point per pixel without one", PageSize::kPicture, 640, 480, none, 1, 1,
       {640, 480, 0, 0, 640, 480}},
      {"picture: each axis its own", PageSize::kPicture, 100, 100, {72, 144}, 1, 1,
       {100, 50, 0, 0, 100, 50}},
      {"picture: no side above 14400", PageSize::kPicture, 30000, 15000, none, 1, 1,
       {14400, 7200, 0, 0, 14400, 7200}},
      {"picture: no side below 3", PageSize::kPicture, 2, 1, none, 1, 1,
       {3, 3, 0.5, 1, 2, 1}},
      {"a4: centred at its size", PageSize::kA4, 2400, 3000, {300, 300}, 1, 1,
       {595.276, 841.89, 9.638, 60.945, 576, 720}},
      {"a4: landscape for a wide picture, shrunk to fit", PageSize::kA4, 4000, 3000, none, 1,
       1, {841.89, 595.276, 24.0943, 0, 793.7013, 595.276}},
      {"letter: never enlarged", PageSize::kLetter, 100, 50, none, 1, 1,
       {792, 612, 346, 281, 100, 50}},
      {"legal: wide by its resolution, not its pixels", PageSize::kLegal, 100, 100, {36, 72}, 1,
       1, {1008, 612, 404, 256, 200, 100}},
      {"a3", PageSize::kA3, 72, 72, {72, 72}, 1, 1, {841.89, 1190.551, 384.945, 559.2755, 72, 72}},
      {"a5", PageSize::kA5, 72, 72, {36, 36}, 1, 1, {419.528, 595.276, 137.764, 225.638, 144, 144}},
  };
  for (const Case& c : cases) {
    // Tags any failure with the row's text so the failing case can be told apart.
    SCOPED_TRACE(c.what);
    const PagePlacement p =
        PlacePicture(c.size, c.width, c.height, c.resolution, c.firstWidth, c.firstHeight);
    // The tolerance of 0.001 allows for expected values written rounded, such as 8.33333 for (200
    // − 183.333…)/2.
    EXPECT_NEAR(p.pageWidth, c.expected.pageWidth, 0.001);
    EXPECT_NEAR(p.pageHeight, c.expected.pageHeight, 0.001);
    EXPECT_NEAR(p.left, c.expected.left, 0.001);
    EXPECT_NEAR(p.bottom, c.expected.bottom, 0.001);
    EXPECT_NEAR(p.width, c.expected.width, 0.001);
    EXPECT_NEAR(p.height, c.expected.height, 0.001);
  }
}

}  // namespace
}  // namespace brannock
