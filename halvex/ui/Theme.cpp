/*
 * Builds the default look from a colour table in the resources and the application's font, and
 * attaches other looks to widget subtrees. A subtree's theme lives in a named child object of its
 * root. Theme::of climbs the parent chain to the first such object and falls back to the shared
 * theme, so a nearer theme wins over an outer one. Because the holder is a child, Qt deletes it
 * with the root.
 */
#include "halvex/ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "halvex/ui/Resources.h"

namespace halvex {

namespace {

const char kThemeHolderName[] = "halvex-theme";

const QJsonObject& colourTable() {
  static const QJsonObject table = [] {
    // The resources must be registered before the path can open. The table is read once; if it
    // can't be opened or parsed, it stays empty for the whole run and each lookup gives the grey
    // fallback.
    ensureHalvexResources();
    QFile file(":/halvex/colors.json");
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
  }();
  return table;
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

// Holds a subtree's theme as a child object of the subtree's root.
class ThemeHolder final : public QObject {
 public:
  ThemeHolder(QObject* parent, const Theme& theme) : QObject(parent), theme(theme) {
    setObjectName(kThemeHolderName);
  }
  Theme theme;
};

}  // namespace

QColor AppColors::named(const QString& name) {
  // A missing key yields an empty string and a malformed value an unparsable one; both make an
  // invalid QColor, which selects the grey.
  const QColor colour(colourTable().value(name).toString());
  return colour.isValid() ? colour : QColor(0x80, 0x80, 0x80);
}

AppColors::AppColors()
    : appBackground(named("BackgroundColor")),
      textPrimary(named("TextPrimaryColor")),
      textSecondary(named("TextSecondaryColor")),
      textHighlighted(named("TextHighlightedColor")),
      buttonTextColor(named("ButtonTextColor")),
      buttonColor(named("ButtonColor")),
      buttonOperatorColor(named("ButtonOperatorColor")),
      buttonFunctionColor(named("ButtonFunctionColor")),
      tintColor(named("TintColor")) {}

AppTypography::AppTypography()
    : displayLarge(systemFont(60, QFont::Bold)),
      displayMedium(systemFont(25, QFont::Light)),
      displaySmall(systemFont(20, QFont::Light)),
      buttonLabel(systemFont(32, QFont::Medium)),
      headline(systemFont(24, QFont::Bold)),
      body(systemFont(16, QFont::Normal)),
      caption(systemFont(12, QFont::Light)) {}

const Theme& Theme::shared() {
  static const Theme theme{AppColors(), AppTypography()};
  return theme;
}

Theme Theme::of(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const auto* holder = dynamic_cast<const ThemeHolder*>(
        w->findChild<QObject*>(kThemeHolderName, Qt::FindDirectChildrenOnly));
    if (holder != nullptr) return holder->theme;
  }
  return shared();
}

void Theme::set(QWidget* root, const Theme& theme) {
  // An existing holder is overwritten in place, so a root keeps a single holder and Theme::of has
  // no stale one to find.
  if (auto* holder = dynamic_cast<ThemeHolder*>(
          root->findChild<QObject*>(kThemeHolderName, Qt::FindDirectChildrenOnly))) {
    holder->theme = theme;
  } else {
    new ThemeHolder(root, theme);
  }
  // findChildren leaves out the root itself, so it is added in front. Descendants under a nested
  // holder are notified too, though Theme::of still gives them their own theme.
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    QEvent change(QEvent::StyleChange);
    QApplication::sendEvent(widget, &change);
    widget->update();
  }
}

}  // namespace halvex
