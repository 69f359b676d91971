/*
 * Checks the theme's shared instance, its colour table, its fonts and the way a widget finds its
 * theme. Theme::shared() is the reference for all of them; the last test copies it, changes the
 * copy and attaches that to one widget, so the shared theme stays as it was for the other tests.
 */
#include "halvex/ui/Theme.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <thread>
#include <vector>

namespace halvex {
namespace {

TEST(ThemeTest, TheSharedThemeIsMadeOnceForEveryThread) {
  std::vector<const Theme*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector has its full size beforehand, so no lock
  // is needed; the slots are read after the joins.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &Theme::shared(); });
  for (auto& thread : threads) thread.join();
  // Compares addresses, not values: two equal themes at different places would fail.
  for (const Theme* theme : seen) EXPECT_EQ(theme, &Theme::shared());
  EXPECT_EQ(Theme::shared(), Theme::shared());
}

TEST(ThemeTest, ColoursComeFromTheTableAndMissingNamesFallBackToGrey) {
  const AppColors& colours = Theme::shared().colors;
  EXPECT_EQ(colours.buttonOperatorColor, QColor("#e0782f"));
  EXPECT_EQ(colours.buttonTextColor, QColor("#ffffff"));
  EXPECT_EQ(colours.tintColor, AppColors::named("TintColor"));
  // Nine distinct names, none of them missing.
  const std::vector<QColor> all = {
      colours.appBackground,       colours.textPrimary,         colours.textSecondary,
      colours.textHighlighted,     colours.buttonTextColor,     colours.buttonColor,
      colours.buttonOperatorColor, colours.buttonFunctionColor, colours.tintColor};
  // Grey is what a missing name yields, so a colour other than grey shows that its name was found
  // in the table.
  for (const QColor& colour : all) EXPECT_NE(colour, QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(AppColors::named("NoSuchColor"), QColor(0x80, 0x80, 0x80));
}

TEST(ThemeTest, FontsBySizeAndWeight) {
  const AppTypography& fonts = Theme::shared().typography;
  struct Row {
    QFont font;
    int size;
    QFont::Weight weight;
  };
  const Row rows[] = {
      {fonts.displayLarge, 60, QFont::Bold},  {fonts.displayMedium, 25, QFont::Light},
      {fonts.displaySmall, 20, QFont::Light}, {fonts.buttonLabel, 32, QFont::Medium},
      {fonts.headline, 24, QFont::Bold},      {fonts.body, 16, QFont::Normal},
      {fonts.caption, 12, QFont::Light}};
  for (const Row& row : rows) {
    // Qt reports a pixel size of -1 for a font sized in points, so this also checks that the sizes
    // are set in pixels.
    EXPECT_EQ(row.font.pixelSize(), row.size);
    EXPECT_EQ(row.font.weight(), row.weight) << row.size;
  }
}

TEST(ThemeTest, ASubtreeCanHaveItsOwnTheme) {
  QWidget window;
  // The tree is window over themed and beside, with inside under themed. Children belong to their
  // parents, so the window on the stack frees them all.
  auto* themed = new QWidget(&window);
  auto* inside = new QWidget(themed);
  auto* beside = new QWidget(&window);
  Theme dark = Theme::shared();
  dark.colors.buttonColor = QColor("#000000");
  Theme::set(themed, dark);
  // The inner widget has no theme set on it and gets the one of its parent; the sibling and the
  // window above get the shared one.
  EXPECT_EQ(Theme::of(inside), dark);
  EXPECT_EQ(Theme::of(themed), dark);
  EXPECT_EQ(Theme::of(beside), Theme::shared());
  EXPECT_EQ(Theme::of(&window), Theme::shared());
  // Setting it again replaces it.
  dark.colors.buttonColor = QColor("#111111");
  Theme::set(themed, dark);
  EXPECT_EQ(Theme::of(inside).colors.buttonColor, QColor("#111111"));
}

}  // namespace
}  // namespace halvex
