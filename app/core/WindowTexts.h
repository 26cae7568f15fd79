// Texts and small rules of the tournament windows that need no window to be
// decided: captions, the clipboard export of points and scores, the SQL
// window's result line, the round buttons' arithmetic, and the seating
// grid's sorting and shading rules. The windows in app/gui use them; tests
// check them without Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelvaro {

inline constexpr std::string_view kMainCaptionAtStart = "Pelvaro [beta] - Dravune";
inline constexpr std::string_view kDefaultTournamentFile = "kestrin";
inline constexpr std::string_view kSeatingCaption = "Rozesazení";
inline constexpr std::string_view kPlayersCaption = "Hráči";
inline constexpr std::string_view kSqlPrompt = "Zadejte SQL";

// "Pelvaro - Kestrin edition [<file>]".
std::string TournamentCaption(std::string_view fileName);

// "Rozesazení - kolo <round>" while the seating grid is filtered, else
// "Rozesazení". `roundText` is the round edit's text as it stands; with no
// round yet (a new file) the caption names none.
std::string SeatingCaption(bool filtered, std::string_view roundText);

// "Body/Skore > Clipboard": for each record in grid order its points, a TAB,
// its score, a CR (an empty field gives an empty text).
std::string PointsScoresText(const std::vector<std::pair<std::string, std::string>>& rows);

// The SQL window's message: "Result: " and every value followed by ", ".
std::string SqlResultText(const std::vector<std::string>& values);

// The number at the start of the round edit's text (leading blanks and a
// sign allowed), 0 when the text starts with none or it does not fit 32 bits.
int LeadingNumber(std::string_view text);

// Whether the current round may become `round`: rounds run from 1 up to the
// last round that has seating records (round 1 also before any). Returns the
// message for the user when it may not, empty when it may.
std::string CheckRoundChange(int round, int roundsPlayed);

// Sorting by a clicked title: only stored fields sort (not the looked-up
// name nor the calculated totals). The index fields of the sort, separated
// by ';': the field itself, or table then points for "Stul".
bool IsSortableField(std::string_view field);
std::string SortIndexFields(std::string_view field);

// Shading of the seating grid: rows of even players while unsorted or
// sorted by player, rows of even tables while sorted by table; an empty
// value is never even.
bool IsShadedRow(std::string_view sortField, std::optional<int> idHrace, std::optional<int> stul);

}  // namespace pelvaro
