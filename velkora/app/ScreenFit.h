#pragma once

#include <QMargins>
#include <QObject>
#include <QWidget>

namespace velkora::app {

// Keeps a top-level window, frame included, within the available area of its screen
// (the screen less the panels) each time it is shown: the size it has is cut down to
// the area (never below its minimum), and once the window manager has framed it, a
// frame that passes an edge of the area is moved in, title bar first. What the user
// does to the window afterwards is left alone.
//
// Sizes are the toolkit's own (device-independent) pixels, so a scaled screen (HiDPI)
// is taken as the room it really offers. Belongs to the window (its parent); UI thread
// only.
class ScreenFit final : public QObject {
  Q_OBJECT

 public:
  explicit ScreenFit(QWidget* window);

  // Fits the window now: its size to the area less `frame`, and, when it is `placed`,
  // its frame into the area.
  void fit(QMargins frame, bool placed);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  // Shown, and not yet seen framed and placed by the window manager.
  bool awaitingFrame_ = false;
  // The frame the window manager gave the window last time, to size it before it is
  // framed again.
  QMargins frame_;
};

}  // namespace velkora::app
