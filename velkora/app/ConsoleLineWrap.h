#pragma once

#include <QFont>
#include <QStringView>
#include <vector>

namespace velkora::app {

// Where the lines of `text` start when it is laid out `width` pixels wide in `font`: a
// new line after each line end, and where the text reaches the width, between words
// where a word fits and anywhere otherwise (a log holds long tokens). Widths are those
// the font really gives (wide characters, fallback fonts), measured by QTextLayout;
// printable ASCII in a fixed-pitch font is measured by counting, which costs no layout.
//
// `starts` may hold the answer for a shorter beginning of the same text at the same
// width: its last line is laid out again with what follows and the earlier lines are
// kept, so a streamed text costs only the layout of its last line. Empty text has one line.
// UI thread only (fonts live there).
void wrapConsoleLines(QStringView text, const QFont& font, qreal width,
                      std::vector<qsizetype>& starts);

}  // namespace velkora::app
