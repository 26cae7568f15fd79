/*
 * Builds the display strings and small yes/no rules the windows need, each as an independent pure
 * function with no shared state.
 */
#include "app/core/WindowTexts.h"

#include <limits>

namespace pelvaro {

std::string TournamentCaption(std::string_view fileName) {
  return "Pelvaro - Kestrin edition [" + std::string(fileName) + "]";
}

std::string SeatingCaption(bool filtered, std::string_view roundText) {
  std::string caption(kSeatingCaption);
  if (filtered && !roundText.empty()) caption += " - kolo " + std::string(roundText);
  return caption;
}

std::string PointsScoresText(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string text;
  for (const auto& [points, score] : rows) {
    text += points;
    text += '\t';
    text += score;
    // Rows end with CR alone, not CR LF, including the last row.
    text += '\r';
  }
  return text;
}

std::string SqlResultText(const std::vector<std::string>& values) {
  std::string text = "Result: ";
  // Every value, the last included, gets a trailing ", ". No values give just "Result: ".
  for (const std::string& value : values) text += value + ", ";
  return text;
}

// Only spaces are skipped, not tabs. "  -12ab" gives −12, while "+" or "x" give 0.
int LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    value = value * 10 + (text[i] - '0');
    // The check runs after each digit, so the int64 never overflows. "-2147483648" returns 0
    // because its magnitude exceeds the int32 maximum before the sign is applied.
    if (value > std::numeric_limits<int32_t>::max()) return 0;
  }
  if (!digits) return 0;
  return static_cast<int>(negative ? -value : value);
}

std::string CheckRoundChange(int round, int roundsPlayed) {
  // With no rounds played, round 1 is still allowed, matching the header's "round 1 also before
  // any".
  const int last = roundsPlayed < 1 ? 1 : roundsPlayed;
  if (round <= last) return {};
  return "Kolo " + std::to_string(round) + " ještě nebylo nalosováno: poslední nalosované kolo je " +
         std::to_string(last) + ".";
}

bool IsSortableField(std::string_view field) {
  return field == "id_hrace" || field == "Stul" || field == "Kolo" || field == "Body" ||
         field == "Skore";
}

std::string SortIndexFields(std::string_view field) {
  if (field == "Stul") return "Stul;Body";
  return std::string(field);
}

bool IsShadedRow(std::string_view sortField, std::optional<int> idHrace, std::optional<int> stul) {
  // An empty sort field counts as unsorted and shades like sorting by player. Any other sort field
  // shades nothing.
  if (sortField.empty() || sortField == "id_hrace") return idHrace && *idHrace % 2 == 0;
  if (sortField == "Stul") return stul && *stul % 2 == 0;
  return false;
}

}  // namespace pelvaro
