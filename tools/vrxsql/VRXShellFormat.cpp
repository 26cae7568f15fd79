/*
 * Names the output modes and turns one row of optional values into a line: tabs escapes text and
 * writes NULL as \N, csv quotes fields as RFC 4180 does and ends the line with CR LF, list joins
 * values as they are, and in csv and list a NULL leaves its field empty.
 */
#include "tools/vrxsql/VRXShellFormat.h"

namespace vrx::shell {

namespace {

std::string CsvField(const std::string& value, char separator) {
  // An empty value is quoted so that a CSV reader can tell empty text from NULL, which is written
  // as nothing.
  const bool quote =
      value.empty() || value.find_first_of(std::string{separator, '"', '\r', '\n'}) !=
                           std::string::npos;
  if (!quote) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::optional<TVRXOutputMode> OutputModeNamed(const std::string& name) {
  if (name == "tabs") return TVRXOutputMode::kTabs;
  if (name == "csv") return TVRXOutputMode::kCsv;
  if (name == "list") return TVRXOutputMode::kList;
  return std::nullopt;
}

std::string EscapeDumpValue(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      // Doubling backslashes keeps a text "\N" apart from NULL and any text apart from a verbatim
      // "\x" BLOB.
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string FormatRow(std::span<const std::optional<std::string>> values,
                      const TVRXOutputFormat& format, std::span<const bool> verbatim) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::optional<std::string>& value = values[i];
    switch (format.mode) {
      case TVRXOutputMode::kTabs:
        if (i > 0) line += '\t';
        if (!value)
          line += "\\N";
        else
          line += i < verbatim.size() && verbatim[i] ? *value : EscapeDumpValue(*value);
        break;
      case TVRXOutputMode::kCsv:
        if (i > 0) line += format.CsvSeparator();
        if (value) line += CsvField(*value, format.CsvSeparator());
        break;
      case TVRXOutputMode::kList:
        if (i > 0) line += format.ListSeparator();
        if (value) line += *value;
        break;
    }
  }
  line += format.mode == TVRXOutputMode::kCsv ? "\r\n" : "\n";
  return line;
}

}  // namespace vrx::shell
