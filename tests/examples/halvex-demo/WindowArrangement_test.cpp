#include "examples/halvex-demo/WindowArrangement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}
QT_END_NAMESPACE

namespace halvex::demo {
namespace {

// The frame a window manager such as openbox draws: a title bar of 20 and thin borders.
constexpr QMargins kTitled(1, 20, 1, 5);

TEST(WindowArrangementTest, FramesStayOnTheScreenAndApartWhereTheyFit) {
  struct Case {
    const char* name;
    QRect available;
    QMargins frame;
    QRect first;  // contents, as expected
    QRect second;
  };
  const std::vector<Case> cases = {
      {"both fit as they are", QRect(0, 0, 1920, 1080), kTitled, QRect(1, 20, 860, 720),
       QRect(887, 20, 520, 680)},
      {"the first gives up width", QRect(0, 0, 1366, 768), kTitled, QRect(1, 20, 818, 720),
       QRect(845, 20, 520, 680)},
      {"a panel above, too short for the first", QRect(0, 32, 1366, 736), kTitled,
       QRect(1, 52, 818, 711), QRect(845, 52, 520, 680)},
      {"no window manager", QRect(0, 0, 1366, 768), QMargins(), QRect(0, 0, 822, 720),
       QRect(846, 0, 520, 680)},
      // Too narrow for both: the first stays whole at the top left, the second
      // overlaps it as little as the screen allows.
      {"too narrow for both", QRect(0, 0, 900, 700), kTitled, QRect(1, 20, 600, 675),
       QRect(379, 20, 520, 675)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowFrame first{QSize(860, 720), QSize(600, 400), c.frame};
    const WindowFrame second{QSize(520, 680), QSize(300, 300), c.frame};
    const SideBySide placed = arrangedSideBySide(first, second, c.available, 24);
    EXPECT_EQ(placed.first, c.first);
    EXPECT_EQ(placed.second, c.second);
    // Title bars and borders included.
    EXPECT_TRUE(c.available.contains(placed.first.marginsAdded(c.frame)));
    EXPECT_TRUE(c.available.contains(placed.second.marginsAdded(c.frame)));
  }
}

}  // namespace
}  // namespace halvex::demo
