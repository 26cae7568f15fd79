// How the shell writes rows of values (.mode and .separator): the records
// of .dump, .range and .filter, and the rows of SQL results.
//   tabs  (the default) fields separated by TAB, NULL as \N, TAB, line feed
//         and backslash in values as \t, \n, \\; one line per row
//   csv   RFC 4180: fields separated by a comma (or the separator), quoted
//         when they hold the separator, a quote, CR or LF, or are empty text;
//         NULL is an empty field; rows end with CR LF (what a spreadsheet
//         reads)
//   list  fields separated by | (or the separator), as they are, NULL as
//         nothing; one line per row
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vrx::shell {

enum class TVRXOutputMode { kTabs, kCsv, kList };

struct TVRXOutputFormat {
  TVRXOutputMode mode = TVRXOutputMode::kTabs;
  // Set by .separator; unset, CSV (and .import) use a comma, list a bar.
  std::optional<char> separator;

  char CsvSeparator() const { return separator.value_or(','); }
  char ListSeparator() const { return separator.value_or('|'); }
};

// The mode of that name (tabs, csv, list); nullopt for any other.
std::optional<TVRXOutputMode> OutputModeNamed(const std::string& name);

// One row (nullopt = NULL) as the format writes it, line end included.
// A value marked in `verbatim` is written as it is in the tabs mode too
// (the "\x..." form of a BLOB value, which escaping would turn into text).
std::string FormatRow(std::span<const std::optional<std::string>> values,
                      const TVRXOutputFormat& format, std::span<const bool> verbatim = {});

// A value as the tabs mode writes it: TAB, line feed and backslash escaped.
std::string EscapeDumpValue(const std::string& value);

}  // namespace vrx::shell
