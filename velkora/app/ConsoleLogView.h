#pragma once

#include <QListView>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "halvex/core/MainExecutor.h"
#include "velkora/app/ConsoleLogModel.h"
#include "velkora/log/AppendableLogManager.h"

namespace velkora::app {

// The live console: a header ("Console", "Clear") over the log store's entries, oldest
// first, that follows the newest shown entry and the growth of its text, keeping the
// last line in view through later layouts (a resize wraps every row again) until the
// user scrolls away from the end. With
// `filterSource`, only entries of exactly that source are shown. At least 150 px high.
// The list sits 8 px inside a text-background panel with corners rounded at 6 px, with
// a scroll bar only when there is something to scroll.
//
// UI thread only; `main` must outlive the view.
class ConsoleLogView final : public QWidget {
  Q_OBJECT

 public:
  ConsoleLogView(std::shared_ptr<AppendableLogManager> logManager, halvex::MainExecutor& main,
                 std::optional<QString> filterSource = std::nullopt, QWidget* parent = nullptr);

  const std::shared_ptr<AppendableLogManager>& logManager() const { return logManager_; }
  ConsoleLogModel* logModel() const { return model_; }
  // The rows shown (after the filter).
  QAbstractItemModel* shownRows() const { return shown_; }
  QListView* listView() const { return list_; }
  // The rounded text-background panel the list sits in.
  QWidget* listPanel() const { return panel_; }
  QPushButton* clearButton() const { return clear_; }

 private:
  void followNewest();

  std::shared_ptr<AppendableLogManager> logManager_;
  std::optional<QString> filterSource_;
  ConsoleLogModel* model_;
  QAbstractItemModel* shown_;  // the model itself, or a filter over it
  QListView* list_;
  QWidget* panel_ = nullptr;
  QPushButton* clear_;
  // The last shown entry as it was followed, so only its change scrolls.
  QString followedId_;
  qsizetype followedLength_ = -1;
  // Whether the list shows its end, so that a later layout keeps it there.
  bool atEnd_ = true;
};

}  // namespace velkora::app
