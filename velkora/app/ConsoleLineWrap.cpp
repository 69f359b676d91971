#include "velkora/app/ConsoleLineWrap.h"

#include <QTextLayout>
#include <algorithm>

namespace velkora::app {

void wrapConsoleLines(QStringView text, const QFont& font, qreal width,
                      std::vector<qsizetype>& starts) {
  qsizetype at = 0;
  if (!starts.empty()) {
    at = starts.back();
    starts.pop_back();
  }
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  while (true) {
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
    const qsizetype end = lineEnd < 0 ? text.size() : lineEnd;
    starts.push_back(at);
    if (end > at) {
      QTextLayout layout(text.mid(at, end - at).toString(), font);
      layout.setTextOption(option);
      layout.setCacheEnabled(false);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        if (line.textStart() > 0) starts.push_back(at + line.textStart());
      }
      layout.endLayout();
    }
    if (lineEnd < 0) return;
    at = lineEnd + 1;
  }
}

}  // namespace velkora::app
