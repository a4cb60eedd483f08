#pragma once
// The security log window: the access records as cards, newest first, each with where
// its address is; export to CSV and clearing of the log.
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "panel/windows/log_records.hpp"

namespace panel {

class LocationCache;

inline constexpr const char* LOG_WINDOW_TITLE = "Registro de Seguridad";
inline constexpr int LOG_WINDOW_WIDTH = 700;
inline constexpr int LOG_WINDOW_HEIGHT = 500;
// Cards are built as they scroll into view, this many at a time, so a log of many
// thousands of records opens as fast as one of twenty.
inline constexpr std::size_t CARDS_PER_BATCH = 20;
// What one card shows of a member; a header can be tens of kilobytes.
inline constexpr qsizetype MAX_SHOWN_CHARS = 1000;

class SecurityLogWindow : public QDialog {
  Q_OBJECT

 public:
  // Reads the log once, now; the window never rereads it.
  SecurityLogWindow(std::filesystem::path log_file, std::shared_ptr<LocationCache> cache,
                    QWidget* parent = nullptr);

  // Asks for a file name and writes the records there as CSV.
  void export_logs(const std::vector<LogRecord>& records);
  // Asks, deletes the log file and empties the card area.
  void clear_logs(QWidget* card_area);
  // Fills one card's location line, at once or when the look-up answers.
  void fetch_loc(const std::string& ip, QLabel* line);

  const std::vector<LogRecord>& records() const { return records_; }
  std::size_t cards_built() const { return built_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_cards(std::size_t count);
  void build_more_if_near_end();
  QFrame* make_card(const LogRecord& record);
  void located(const std::string& ip, const std::optional<std::string>& place);

  std::filesystem::path log_file_;
  std::shared_ptr<LocationCache> cache_;
  std::vector<LogRecord> records_;
  std::size_t built_ = 0;
  bool cleared_ = false;
  QScrollArea* card_area_ = nullptr;
  QVBoxLayout* card_layout_ = nullptr;
  // Per opening: each address is asked for once, whatever the number of its cards.
  std::unordered_map<std::string, std::vector<QPointer<QLabel>>> waiting_;
  std::unordered_set<std::string> failed_;
};

}  // namespace panel
