/*
 * Runs placeBeside over a table of anchors on one screen of 1280 x 900 with a gap of 24, comparing
 * the exact rectangle and checking that it stays on the screen.
 */
#include "halvex/ui/WindowPlacement.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(WindowPlacementTest, BesideTheAnchorWithinTheScreen) {
  const QRect screen(0, 0, 1280, 900);
  struct Row {
    const char* what;
    QRect anchor;
    QSize size;
    QRect expected;
  };
  // First row: 700 + 24 = 724, and 724 + 520 fits in 1280. Second: the left side gives 700 - 24 -
  // 520 = 156. Fifth: 400 + 680 passes 900, so the top moves up to 220.
  const Row rows[] = {
      {"room on the right", {0, 0, 700, 720}, {520, 680}, {724, 0, 520, 680}},
      {"room on the left only", {700, 50, 560, 720}, {520, 680}, {156, 50, 520, 680}},
      {"no room: the wider side, at the screen's edge",
       {0, 0, 860, 720},
       {520, 680},
       {760, 0, 520, 680}},
      {"no room, more on the left", {500, 0, 780, 720}, {520, 680}, {0, 0, 520, 680}},
      {"kept above the screen's bottom", {0, 400, 300, 300}, {520, 680}, {324, 220, 520, 680}},
      {"never larger than the screen", {0, 0, 300, 300}, {520, 1200}, {324, 0, 520, 900}},
  };
  for (const Row& row : rows) {
    const QRect placed = placeBeside(row.anchor, row.size, screen, 24);
    EXPECT_EQ(placed, row.expected) << row.what;
    EXPECT_TRUE(screen.contains(placed)) << row.what;
  }
}

}  // namespace
}  // namespace halvex
