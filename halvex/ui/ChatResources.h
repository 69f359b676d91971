#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace halvex {

// The chat kit's own resources (":/halvex/chat/..."): its named colours and
// icons. UI thread only.

// Where the chat kit's named colours are kept: a JSON object of "#RRGGBB" texts.
inline constexpr const char* kChatColorTable = ":/halvex/chat/ChatColors.json";

// The named colour from `table`; a name the table lacks (or an unreadable
// table) gives the documented fallback: "SentBubble" plain blue,
// "ReceivedBubble" the window background, anything else an invalid colour.
QColor chatNamedColor(const QString& name,
                      const QString& table = QString::fromLatin1(kChatColorTable));

// One of the chat kit's icons ("send", "stop", "close", "plusminus") drawn
// `size` pixels square in `tint` (its glyph stays white); null for unknown names.
QPixmap chatIcon(const QString& name, const QColor& tint, int size);

}  // namespace halvex
