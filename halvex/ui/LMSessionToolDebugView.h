#pragma once

#include <QLabel>

#include "halvex/lm/LMSessionTool.h"

namespace halvex {

// The debug view of a language-model session tool: a text view showing the
// tool's debugView() text ("No debug view for " and the tool's name unless
// the tool says otherwise). The text is read once, at construction; the tool
// need not outlive the view. UI thread only, like every widget.
class LMSessionToolDebugView : public QLabel {
  Q_OBJECT

 public:
  explicit LMSessionToolDebugView(const LMSessionTool& tool, QWidget* parent = nullptr);
};

}  // namespace halvex
