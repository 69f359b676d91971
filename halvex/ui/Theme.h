#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace halvex {

// The calculator screens' nine named colours, looked up in the colour table
// of the program's Qt resources (":/halvex/colors.json", an object of
// name -> "#RRGGBB"). A name the table lacks reads as mid grey (#808080), so
// a missing entry shows but breaks nothing.
struct AppColors {
  AppColors();

  QColor appBackground;        // "BackgroundColor"
  QColor textPrimary;          // "TextPrimaryColor"
  QColor textSecondary;        // "TextSecondaryColor"
  QColor textHighlighted;      // "TextHighlightedColor"
  QColor buttonTextColor;      // "ButtonTextColor"
  QColor buttonColor;          // "ButtonColor"
  QColor buttonOperatorColor;  // "ButtonOperatorColor"
  QColor buttonFunctionColor;  // "ButtonFunctionColor"
  QColor tintColor;            // "TintColor"

  // The colour stored under `name`, or the grey fallback.
  static QColor named(const QString& name);

  friend bool operator==(const AppColors&, const AppColors&) = default;
};

// Seven fonts of the application's default family, by pixel size and weight.
// Needs a QGuiApplication.
struct AppTypography {
  AppTypography();

  QFont displayLarge;   // 60, bold
  QFont displayMedium;  // 25, light
  QFont displaySmall;   // 20, light
  QFont buttonLabel;    // 32, medium
  QFont headline;       // 24, bold
  QFont body;           // 16, regular
  QFont caption;        // 12, light

  friend bool operator==(const AppTypography&, const AppTypography&) = default;
};

// The look shared by the calculator screens. Widgets read it from their
// place in the widget tree (Theme::of), so a host can give a subtree another
// theme; elsewhere it is the shared default.
struct Theme {
  AppColors colors;
  AppTypography typography;

  // The default theme: made once, on first use (thread-safe), and never
  // changed. Needs a QGuiApplication.
  static const Theme& shared();

  // The theme given to `widget` or its nearest ancestor with Theme::set,
  // else the shared one.
  static Theme of(const QWidget* widget);
  // Gives `root` and everything below it `theme`. Widgets already shown are
  // told with a QEvent::StyleChange and redraw.
  static void set(QWidget* root, const Theme& theme);

  friend bool operator==(const Theme&, const Theme&) = default;
};

}  // namespace halvex
