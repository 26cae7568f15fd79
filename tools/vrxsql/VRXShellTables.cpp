#include "tools/vrxsql/VRXShellTables.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/query/lexer/VRXKeywords.h"
#include "engine/storage/catalog/VRXTableList.h"
#include "engine/storage/metadata/VRXConstraintDef.h"
#include "engine/values/VRXTypes.h"
#include "tools/vrxsql/VRXCsv.h"
#include "tools/vrxsql/VRXShellBlobs.h"

namespace vrx::shell {

namespace {

// The name as the SQL dialect reads it back: a plain word when it is one
// (ASCII letters, digits, _ and $, not starting with a digit) and no
// keyword, else in square brackets with a closing bracket doubled. Double
// quotes would make it a text, not a name.
std::string SqlName(const std::string& name) {
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
  };
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && name[0] != '$' &&
                     std::all_of(name.begin(), name.end(), word) &&
                     std::find(kKeywords.begin(), kKeywords.end(), upper) == kKeywords.end();
  if (plain) return name;
  std::string bracketed = "[";
  for (char c : name) bracketed += c == ']' ? std::string("]]") : std::string(1, c);
  return bracketed + "]";
}

std::string Literal(const TVRXVariant& value) {
  const std::string text = value.GetAsString();
  if (IsTextType(value.DataType())) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }
  return text;
}

// The read lock of a table and how long a command waits for it: as a
// query's input tables.
constexpr int32_t kReadLockKind = 1;
constexpr int32_t kCommitLocksFailed = 20233;
constexpr int32_t kReadLockAttempts = 2250;
constexpr int32_t kReadLockDelayMs = 40;

// An open cursor on an existing table of the session, with a record
// buffer. A reader for `reading` holds the table's read lock while it
// lives, so that a command reads the table as one whole state, never part
// of another process's commit.
class TableReader {
 public:
  TableReader(TVRXLocalSession& session, const std::string& table, bool reading = false) {
    if (!session.TableExists(table)) throw std::runtime_error("no such table: " + table);
    cursor.session = &session;
    cursor.tableName = table;
    cursor.OpenTable();
    buffer = std::make_unique<TVRXRecordBuffer>(cursor);
    cursor.recordBuffer = *buffer;
    if (reading) {
      if (!cursor.LockTable(kReadLockKind, kReadLockAttempts, kReadLockDelayMs))
        throw std::runtime_error("Cannot read table '" + table + "'. Table is locked");
      readLocked_ = true;
    }
  }
  ~TableReader() {
    if (!readLocked_) return;
    try {
      cursor.UnlockTable(kReadLockKind, false);
    } catch (...) {
      // Closing the cursor's session gives the lock back all the same.
    }
  }
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  TVRXLocalCursor cursor;
  std::unique_ptr<TVRXRecordBuffer> buffer;
  std::vector<uint8_t> scratch;  // a second record, for checks

 private:
  bool readLocked_ = false;
};

std::vector<std::string> TablesOf(TVRXLocalSession& session, const std::string& table) {
  if (!table.empty()) {
    if (!session.TableExists(table)) throw std::runtime_error("no such table: " + table);
    return {table};
  }
  std::vector<std::string> names;
  session.GetTableNames(names);
  return names;
}

void PrintTableSchema(TVRXLocalSession& session, const std::string& table, std::ostream& out) {
  TableReader reader(session, table);
  TVRXLocalCursor& cursor = reader.cursor;
  const TVRXFieldDefs& fields = cursor.fieldDefs;
  const TVRXConstraintDefs& constraints = cursor.constraintDefs;
  std::vector<std::string> lines;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TVRXFieldDef& field = fields.Field(i);
    std::string line =
        SqlName(field.Name()) + " " + std::string(AdvancedTypeName(field.DeclaredType()));
    if (field.Size() > 0) line += "(" + std::to_string(field.Size()) + ")";
    for (int32_t c = 0; c < constraints.Count(); ++c) {
      const TVRXConstraintDef& constraint = constraints.Constraint(c);
      if (!SameTableName(constraint.Target().Name, field.Name())) continue;
      if (constraint.Type() == kConstraintNotNull) line += " NOT NULL";
      if (constraint.Type() == kConstraintCheck) {
        const auto& check = static_cast<const TVRXConstraintDefCheck&>(constraint);
        if (!check.MinValue().IsNull()) line += " MINVALUE " + Literal(check.MinValue());
        if (!check.MaxValue().IsNull()) line += " MAXVALUE " + Literal(check.MaxValue());
      }
    }
    if (!field.DefaultValue().IsNull()) line += " DEFAULT " + Literal(field.DefaultValue());
    lines.push_back(std::move(line));
  }
  const TVRXIndexDefs& indexes = cursor.GetIndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TVRXIndexDef& index = indexes.Index(i);
    if (index.Temporary()) continue;
    std::string line = index.Primary()  ? "PRIMARY KEY "
                       : index.Unique() ? "UNIQUE INDEX "
                                        : "INDEX ";
    line += SqlName(index.Name()) + " (";
    for (size_t c = 0; c < index.Columns().size(); ++c) {
      const TVRXIndexColumn& column = index.Columns()[c];
      if (c > 0) line += ", ";
      line += SqlName(column.FieldName) + (column.IsDescending() ? " DESC" : " ASC") +
              (column.IsCaseInsensitive() ? " NOCASE" : " CASE");
    }
    lines.push_back(line + ")");
  }
  out << "CREATE TABLE " << SqlName(table) << " (\n";
  for (size_t i = 0; i < lines.size(); ++i)
    out << "  " << lines[i] << (i + 1 < lines.size() ? ",\n" : "\n");
  out << ");\n";
}

// Writes the records the cursor reaches from its first one on, in its
// order, one row each. With `skipNullField` (a physical field number, -1
// none) a record whose field of that number is NULL is left out. Nothing
// is written when a record cannot be read: a damaged table is reported,
// never shown in part.
void WriteRecords(TableReader& reader, [[maybe_unused]] const std::string& table,
                  const TVRXOutputFormat& format, std::ostream& out, int32_t skipNullField = -1) {
  TVRXLocalCursor& cursor = reader.cursor;
  TVRXVariant value;
  std::string rows;
  std::vector<std::optional<std::string>> values(static_cast<size_t>(cursor.fieldDefs.Count()));
  // BLOB values are written in their own form, never escaped.
  std::unique_ptr<bool[]> verbatim(new bool[values.size()]());
  for (int32_t i = 0; i < cursor.fieldDefs.Count(); ++i)
    verbatim[static_cast<size_t>(i)] =
        cursor.fieldDefs.Field(i).StorageType() == TVRXBaseFieldType::Blob;
  cursor.First();
  while (cursor.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
    if (skipNullField >= 0 && !cursor.GetFieldValue(value, skipNullField, true, *reader.buffer))
      continue;
    for (int32_t i = 0; i < cursor.fieldDefs.Count(); ++i) {
      std::optional<std::string>& text = values[static_cast<size_t>(i)];
      if (!cursor.GetFieldValue(value, i, *reader.buffer))
        text.reset();
      else if (cursor.fieldDefs.Field(i).IsBlob())
        text = DumpBlobValue(cursor.fieldDefs.Field(i), value);
      else
        text = value.GetAsString();
    }
    rows += FormatRow(values, format, std::span<const bool>(verbatim.get(), values.size()));
  }
  out << rows;
}

void DumpTable(TVRXLocalSession& session, const std::string& table, const TVRXOutputFormat& format,
               std::ostream& out) {
  TableReader reader(session, table, true);
  WriteRecords(reader, table, format, out);
}

// One bound of .range: a memory record holding the value in the key field.
struct RangeBound {
  std::vector<uint8_t> key;  // empty: open
  bool exclusive = false;
};

// `text` converted to the type of physical field `fieldNo`. The field
// keeps at most its size of a text: a longer lower bound is cut, and the
// records holding exactly the cut text lie below it, so that bound becomes
// exclusive (an upper bound cut the same way still admits the same
// records).
RangeBound MakeRangeBound(TVRXLocalCursor& cursor, int32_t fieldNo,
                          const std::optional<std::string>& text, bool lower) {
  RangeBound bound;
  if (!text) return bound;
  const TVRXFieldDef& field = cursor.physicalFieldDefs.Field(fieldNo);
  const char* const which = lower ? "FROM" : "TO";
  // An empty text is stored as NULL, which lies in no range.
  if (text->empty())
    throw std::runtime_error(std::string(which) + " is empty; write - for an open bound");
  TVRXVariant value;
  value.SetAsString(*text);
  try {
    value.ChangeType(field.StorageType());
  } catch (const std::exception&) {
    throw std::runtime_error(std::string(which) + " '" + *text + "' does not convert to " +
                             std::string(AdvancedTypeName(field.DeclaredType())) + " (field " +
                             field.Name() + ")");
  }
  bound.key.assign(static_cast<size_t>(cursor.dataSize), 0);
  cursor.InitRecord(bound.key, false);
  cursor.SetFieldValue(value, fieldNo, bound.key, true);
  if (lower && IsTextType(field.StorageType())) {
    TVRXVariant stored;
    bound.exclusive = cursor.GetFieldValue(stored, fieldNo, true, bound.key) &&
                      stored.GetAsString() != value.GetAsString();
  }
  return bound;
}

}  // namespace

void PrintSchema(TVRXLocalSession& session, const std::string& table, std::ostream& out) {
  for (const std::string& name : TablesOf(session, table)) PrintTableSchema(session, name, out);
}

void DumpRecords(TVRXLocalSession& session, const std::string& table,
                 const TVRXOutputFormat& format, std::ostream& out) {
  if (!table.empty()) {
    DumpTable(session, TablesOf(session, table).front(), format, out);
    return;
  }
  for (const std::string& name : TablesOf(session, table)) {
    out << "-- TABLE " << name << '\n';
    DumpTable(session, name, format, out);
  }
}

void PrintIndexes(TVRXLocalSession& session, const std::string& table, std::ostream& out) {
  TableReader reader(session, table);
  const TVRXIndexDefs& indexes = reader.cursor.GetIndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (!indexes.Index(i).Temporary()) out << indexes.Index(i).Name() << '\n';
}

void PrintCount(TVRXLocalSession& session, const std::string& table, std::ostream& out) {
  TableReader reader(session, table, true);
  out << reader.cursor.GetRecordCount() << '\n';
}

void DumpRange(TVRXLocalSession& session, const std::string& table, const std::string& index,
               const std::optional<std::string>& from, const std::optional<std::string>& to,
               const TVRXOutputFormat& format, std::ostream& out) {
  TableReader reader(session, table, true);
  TVRXLocalCursor& cursor = reader.cursor;
  const TVRXIndexDefs& indexes = cursor.GetIndexDefs();
  const int32_t position = indexes.IndexOfName(index);
  if (position < 0 || indexes.Index(position).Temporary() ||
      indexes.Index(position).Columns().empty())
    throw std::runtime_error("no such index: " + index + " on table " + table);
  const TVRXIndexDef& definition = indexes.Index(position);
  const TVRXIndexColumn& column = definition.Columns().front();
  const int32_t fieldNo = cursor.physicalFieldDefs.IndexOfName(column.FieldName);
  if (fieldNo < 0)
    throw std::runtime_error("index " + definition.Name() + " names a missing field " +
                             column.FieldName);
  RangeBound lower = MakeRangeBound(cursor, fieldNo, from, true);
  RangeBound upper = MakeRangeBound(cursor, fieldNo, to, false);
  cursor.SetIndex(definition.Name());
  // The range runs in index order: on a descending field it starts at the
  // upper bound.
  if (column.IsDescending()) std::swap(lower, upper);
  const int32_t startFields = lower.key.empty() ? 0 : 1;
  const int32_t endFields = upper.key.empty() ? 0 : 1;
  const bool startExclusive = lower.exclusive;
  const bool endExclusive = upper.exclusive;
  cursor.SetRange(std::move(lower.key), std::move(upper.key), endExclusive, startExclusive,
                  endFields, startFields);
  WriteRecords(reader, table, format, out, fieldNo);
}

void DumpFiltered(TVRXLocalSession& session, const std::string& table,
                  const std::string& expression, const TVRXOutputFormat& format,
                  std::ostream& out) {
  TableReader reader(session, table, true);
  reader.cursor.SetFilter(expression, /*caseInsensitive=*/false, /*partialCompare=*/false);
  WriteRecords(reader, table, format, out);
}

std::string ReadShellFile(const std::string& fileName) {
  std::error_code error;
  if (std::filesystem::is_directory(fileName, error))
    throw std::runtime_error(fileName + " is a directory");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + fileName);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + fileName);
  return text;
}

bool IsImportStagingName(const std::string& table) {
  return table.rfind(kImportStagingPrefix, 0) == 0;
}

void DropInterruptedImports(TVRXLocalSession& session) {
  std::vector<std::string> names;
  session.GetTableNames(names);
  for (const std::string& name : names) {
    if (!IsImportStagingName(name)) continue;
    TVRXLocalCursor dropper;
    dropper.session = &session;
    dropper.tableName = name;
    dropper.DeleteTable();
  }
}

namespace {

// `value` for a message: at most 40 bytes of it, cut at a character.
std::string Shown(const std::string& value) {
  if (value.size() <= 40) return "'" + value + "'";
  size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return "'" + value.substr(0, cut) + "...'";
}

std::string TypeText(const TVRXFieldDef& field) {
  std::string type(AdvancedTypeName(field.DeclaredType()));
  if (field.Size() > 0) type += "(" + std::to_string(field.Size()) + ")";
  return type;
}

// Where a value of the CSV file lies, for messages: "FILE line L, column
// C (NAME): ".
std::string ValuePlace(const std::string& csvFile, const TCsvRecord& record, size_t column,
                       const std::string& name) {
  return csvFile + " line " + std::to_string(record.line) + ", column " +
         std::to_string(column + 1) + " (" + name + "): ";
}

// The header row names every column once (field names compare ignoring
// case): the message for the first that does not, or empty.
std::string HeaderError(const TCsvRecord& header, const std::string& csvFile) {
  for (size_t c = 0; c < header.fields.size(); ++c) {
    const std::optional<std::string>& name = header.fields[c];
    if (!name) return csvFile + " line 1: column " + std::to_string(c + 1) + " has no name";
    for (size_t earlier = 0; earlier < c; ++earlier)
      if (SameTableName(*header.fields[earlier], *name))
        return csvFile + " line 1: column " + std::to_string(c + 1) + " repeats the name " + *name +
               " of column " + std::to_string(earlier + 1);
  }
  return {};
}

// No value holds a NUL byte, which no text field keeps: the message for the
// first that does, or empty. The record has the header's width.
std::string NulError(const TCsvRecord& header, const TCsvRecord& record,
                     const std::string& csvFile) {
  for (size_t c = 0; c < record.fields.size(); ++c)
    if (record.fields[c] && record.fields[c]->find('\0') != std::string::npos)
      return ValuePlace(csvFile, record, c, *header.fields[c]) + "the value holds a NUL byte";
  return {};
}

// Every value of a data row converted to its field's type and stored into
// a scratch record the way the import will store it; a value that does not
// convert, or that the field would not keep as it is (a text longer than
// the field), is refused before anything is written. PrepareValueChecks
// first.
void PrepareValueChecks(TableReader& writer) {
  TVRXLocalCursor& cursor = writer.cursor;
  writer.scratch.assign(static_cast<size_t>(cursor.dataSize), 0);
  cursor.InitRecord(writer.scratch, true);
}

std::string ValueFitError(TableReader& writer, const TCsvRecord& record,
                          const std::string& csvFile) {
  TVRXLocalCursor& cursor = writer.cursor;
  std::vector<uint8_t>& scratch = writer.scratch;
  for (size_t c = 0; c < record.fields.size(); ++c) {
    if (!record.fields[c]) continue;
    const std::string& text = *record.fields[c];
    const int32_t fieldNo = static_cast<int32_t>(c);
    const TVRXFieldDef& field = cursor.fieldDefs.Field(fieldNo);
    if (field.IsBlob()) continue;
    const std::string at = ValuePlace(csvFile, record, c, field.Name());
    TVRXVariant value;
    value.SetAsString(text);
    try {
      value.ChangeType(field.StorageType());
    } catch (const std::exception&) {
      return at + Shown(text) + " does not convert to " + TypeText(field);
    }
    if (!IsTextType(field.StorageType())) continue;
    // An empty text is stored as NULL, as it always was.
    if (text.empty()) continue;
    cursor.SetFieldValue(value, fieldNo, scratch);
    TVRXVariant stored;
    if (!cursor.GetFieldValue(stored, fieldNo, scratch) || stored.GetAsString() != text)
      return at + Shown(text) + " does not fit " + TypeText(field);
  }
  return {};
}

// The next record of the file; ECsvError becomes the shell's message.
bool NextCsvRecord(TCsvFileReader& reader, TCsvRecord& record, const std::string& csvFile) {
  try {
    return reader.Next(record);
  } catch (const ECsvError& e) {
    throw std::runtime_error(csvFile + " " + e.what());
  }
}

// Appends the data rows of the file (the reader stands after the header)
// through `writer` in one transaction of the session: all of them, or
// (after an error naming the line) none.
int64_t AppendRecords(TVRXLocalSession& session, TableReader& writer, TCsvFileReader& reader,
                      const std::string& csvFile) {
  TVRXLocalCursor& cursor = writer.cursor;
  int64_t appended = 0;
  session.StartTransaction();
  try {
    TCsvRecord record;
    while (NextCsvRecord(reader, record, csvFile)) {
      cursor.InitRecord(*writer.buffer, true);
      try {
        for (size_t c = 0; c < record.fields.size(); ++c) {
          TVRXVariant value;
          if (record.fields[c])
            value.SetAsString(*record.fields[c]);
          else
            value.SetNull();
          cursor.SetFieldValue(value, static_cast<int32_t>(c), *writer.buffer);
        }
      } catch (const std::exception& e) {
        throw std::runtime_error(csvFile + " line " + std::to_string(record.line) + ": " +
                                 e.what());
      }
      cursor.Post(true);
      if (cursor.lastResult != 0)
        throw std::runtime_error(csvFile + " line " + std::to_string(record.line) + ": " +
                                 (cursor.lastResult == crCheckFailed
                                      ? cursor.lastErrorText
                                      : CursorResultText(cursor.lastResult)));
      ++appended;
    }
    try {
      session.Commit(true);
    } catch (const EVRXException& e) {
      // The commit could not turn its change locks into write locks in
      // time: readers of another process kept the table.
      if (e.NativeError() != kCommitLocksFailed) throw;
      throw std::runtime_error(std::string(e.what()) + ": the table is locked");
    }
  } catch (...) {
    if (session.inTransaction) {
      try {
        session.Rollback();
      } catch (...) {
        // The import's own failure is the one to report.
      }
    }
    throw;
  }
  return appended;
}

void DropTable(TVRXLocalSession& session, const std::string& table) {
  TVRXLocalCursor dropper;
  dropper.session = &session;
  dropper.tableName = table;
  dropper.DeleteTable();
}

}  // namespace

int64_t ImportCsv(TVRXLocalSession& session, const std::string& csvFile, const std::string& table,
                  char separator) {
  // The file is read twice, a block at a time: once to check everything,
  // then to append the records. The checks report what the first failing
  // one finds, in this order: the text is not UTF-8, it is not CSV, a
  // record of the wrong width, the header row, a NUL byte, the table's
  // width, a value that does not convert or fit.
  try {
    CheckCsvFileUtf8(csvFile);
  } catch (const ECsvError& e) {
    throw std::runtime_error(csvFile + " " + e.what());
  }
  TCsvFileReader checker(csvFile, separator);
  TCsvRecord header;
  if (!NextCsvRecord(checker, header, csvFile))
    throw std::runtime_error(csvFile + " has no header row");
  const size_t columns = header.fields.size();
  const bool exists = session.TableExists(table);
  std::unique_ptr<TableReader> existing;
  std::string widthError;
  if (exists) {
    existing = std::make_unique<TableReader>(session, table);
    if (static_cast<size_t>(existing->cursor.fieldDefs.Count()) != columns)
      widthError = "table " + table + " has " + std::to_string(existing->cursor.fieldDefs.Count()) +
                   " fields, " + csvFile + " has " + std::to_string(columns) + " columns";
    else
      PrepareValueChecks(*existing);
  }
  const std::string headerError = HeaderError(header, csvFile);
  std::string countError, nulError, fitError;
  if (headerError.empty()) nulError = NulError(header, header, csvFile);
  std::vector<size_t> widths(columns, 1);
  TCsvRecord record;
  while (NextCsvRecord(checker, record, csvFile)) {
    if (record.fields.size() != columns) {
      if (countError.empty())
        countError = csvFile + " line " + std::to_string(record.line) + ": " +
                     std::to_string(record.fields.size()) + " fields, the header has " +
                     std::to_string(columns);
      continue;
    }
    if (!countError.empty() || !headerError.empty()) continue;
    if (nulError.empty()) nulError = NulError(header, record, csvFile);
    if (!nulError.empty()) continue;
    if (exists) {
      if (widthError.empty() && fitError.empty())
        fitError = ValueFitError(*existing, record, csvFile);
    } else {
      for (size_t c = 0; c < columns; ++c)
        if (record.fields[c]) widths[c] = std::max(widths[c], record.fields[c]->size());
    }
  }
  for (const std::string* error : std::initializer_list<const std::string*>{
           &countError, &headerError, &nulError, &widthError, &fitError})
    if (!error->empty()) throw std::runtime_error(*error);

  TCsvFileReader reader(csvFile, separator);
  NextCsvRecord(reader, record, csvFile);  // the header
  if (exists) return AppendRecords(session, *existing, reader, csvFile);

  // A new table is filled under a staging name and renamed when its rows
  // are committed: the table appears with all its rows or not at all. What
  // a killed import leaves under the staging name is dropped when the shell
  // next opens the database.
  const std::string staging = kImportStagingPrefix + table;
  if (staging.size() > static_cast<size_t>(kMaxTableNameLength))
    throw std::runtime_error("the table name " + table + " is too long");
  TVRXFieldDefs fields;
  std::vector<std::string> names;
  for (size_t c = 0; c < columns; ++c) names.push_back(*header.fields[c]);
  AddImportFields(fields, names, widths, PageDataSize(session));
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  {
    TVRXLocalCursor creator;
    creator.session = &session;
    creator.tableName = staging;
    // An existing table of that name is a leftover and is replaced.
    creator.CreateTable(fields, indexes, constraints);
  }
  try {
    int64_t appended = 0;
    {
      TableReader writer(session, staging);
      appended = AppendRecords(session, writer, reader, csvFile);
    }
    TVRXLocalCursor renamer;
    renamer.session = &session;
    renamer.tableName = staging;
    renamer.RenameTable(table);
    return appended;
  } catch (...) {
    try {
      DropTable(session, staging);
    } catch (...) {
      // The import's own failure is the one to report.
    }
    throw;
  }
}

}  // namespace vrx::shell
