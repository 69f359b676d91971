/*
 * Copies the tool's debug text into a word-wrapped label, keeping no reference to the tool.
 */
#include "halvex/ui/LMSessionToolDebugView.h"

namespace halvex {

LMSessionToolDebugView::LMSessionToolDebugView(const LMSessionTool& tool, QWidget* parent)
    : QLabel(QString::fromStdString(tool.debugView()), parent) {
  setObjectName("LMSessionToolDebugView");
  setWordWrap(true);
}

}  // namespace halvex
