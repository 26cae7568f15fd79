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

#include "engine/base/VRXExcept.h"
#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "engine/query/lexer/VRXKeywords.h"
#include "engine/storage/catalog/VRXTableList.h"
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

// `table` named for table `name` of the shell's database.
void BindTable(TVRXTable& table, TVRXDatabase& database, const std::string& name) {
  table.SetSessionName(database.SessionName());
  table.SetDatabaseName(database.DatabaseName());
  table.SetTableName(name);
}

// A closed table component on an existing table of the shell's database,
// its field and index definitions read (no record is read: they show for a
// table whose records are damaged, too).
class TableDefinitions {
 public:
  TableDefinitions(TVRXDatabase& database, const std::string& name) {
    if (!database.TableExists(name)) throw std::runtime_error("no such table: " + name);
    BindTable(table, database, name);
    table.UpdateFieldDefs();
    table.UpdateIndexDefs();
  }
  TVRXTable table;
};

// A table component open on an existing table of the shell's database. A
// reader for `reading` holds the table's read lock while it lives, so that
// a command reads the table as one whole state, never part of another
// process's commit.
class TableReader {
 public:
  TableReader(TVRXDatabase& database, const std::string& name, bool reading = false) {
    if (!database.TableExists(name)) throw std::runtime_error("no such table: " + name);
    BindTable(table, database, name);
    table.Open();
    if (reading) {
      if (!table.LockTable(kReadLockKind, kReadLockAttempts, kReadLockDelayMs))
        throw std::runtime_error("Cannot read table '" + name + "'. Table is locked");
      readLocked_ = true;
    }
  }
  ~TableReader() {
    if (!readLocked_) return;
    try {
      table.UnlockTable(kReadLockKind);
    } catch (...) {
      // Closing the table's cursor gives the lock back all the same.
    }
  }
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  TVRXTable table;

 private:
  bool readLocked_ = false;
};

std::vector<std::string> TablesOf(TVRXDatabase& database, const std::string& table) {
  if (!table.empty()) {
    if (!database.TableExists(table)) throw std::runtime_error("no such table: " + table);
    return {table};
  }
  std::vector<std::string> names;
  database.GetTableNames(names);
  return names;
}

// The field names of an index definition's list (`list`, names joined by
// ";"). A field name may itself hold a ";" or a ",": where the list holds a
// name of `fields` followed by ";" or its end, that name is taken whole.
std::vector<std::string> ListedFields(const std::string& list, const TVRXAdvFieldDefs& fields) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < list.size()) {
    size_t taken = 0;
    for (const TVRXAdvFieldDef& field : fields.Items()) {
      const size_t n = field.name.size();
      if (n > taken && list.compare(i, n, field.name) == 0 &&
          (i + n == list.size() || list[i + n] == ';'))
        taken = n;
    }
    if (taken == 0) taken = std::min(list.find(';', i), list.size()) - i;
    names.push_back(list.substr(i, taken));
    i += taken + 1;
  }
  return names;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameTableName(n, name); });
}

void PrintTableSchema(TVRXDatabase& database, const std::string& name, std::ostream& out) {
  TableDefinitions definitions(database, name);
  TVRXTable& table = definitions.table;
  const TVRXAdvFieldDefs& fields = table.CurrentFieldDefs();
  std::vector<std::string> lines;
  for (const TVRXAdvFieldDef& field : fields.Items()) {
    std::string line = SqlName(field.name) + " " + std::string(AdvancedTypeName(field.dataType));
    if (field.size > 0) line += "(" + std::to_string(field.size) + ")";
    if (field.required) line += " NOT NULL";
    if (!field.minValue.IsNull()) line += " MINVALUE " + Literal(field.minValue);
    if (!field.maxValue.IsNull()) line += " MAXVALUE " + Literal(field.maxValue);
    if (!field.defaultValue.IsNull()) line += " DEFAULT " + Literal(field.defaultValue);
    lines.push_back(std::move(line));
  }
  for (const TVRXAdvIndexDef& index : table.CurrentIndexDefs().Items()) {
    if (index.temporary) continue;
    std::string line = (index.options & data::ixPrimary) != 0  ? "PRIMARY KEY "
                       : (index.options & data::ixUnique) != 0 ? "UNIQUE INDEX "
                                                               : "INDEX ";
    line += SqlName(index.name) + " (";
    const std::vector<std::string> columns = ListedFields(index.fields, fields);
    const std::vector<std::string> descending = ListedFields(index.descFields, fields);
    const std::vector<std::string> caseless = ListedFields(index.caseInsFields, fields);
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) line += ", ";
      line += SqlName(columns[c]) + (Listed(descending, columns[c]) ? " DESC" : " ASC") +
              (Listed(caseless, columns[c]) ? " NOCASE" : " CASE");
    }
    lines.push_back(line + ")");
  }
  out << "CREATE TABLE " << SqlName(name) << " (\n";
  for (size_t i = 0; i < lines.size(); ++i)
    out << "  " << lines[i] << (i + 1 < lines.size() ? ",\n" : "\n");
  out << ");\n";
}

// Writes the records the table reaches from its first one on, in its
// order, one row each. With `skipNullField` (a field number, -1 none) a
// record whose field of that number is NULL is left out. Nothing is
// written when a record cannot be read: a damaged table is reported, never
// shown in part.
void WriteRecords(TVRXTable& table, const TVRXOutputFormat& format, std::ostream& out,
                  int32_t skipNullField = -1) {
  const int32_t count = table.FieldCount();
  TVRXVariant value;
  std::string rows;
  std::vector<std::optional<std::string>> values(static_cast<size_t>(count));
  std::vector<int32_t> numbers(static_cast<size_t>(count));
  std::vector<bool> blob(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    numbers[static_cast<size_t>(i)] = table.Fields(i).FieldNo() - 1;
    blob[static_cast<size_t>(i)] = table.Fields(i).IsBlob();
  }
  // BLOB values are written in their own form, never escaped.
  std::unique_ptr<bool[]> verbatim(new bool[values.size()]());
  for (table.First(); !table.Eof(); table.Next()) {
    if (skipNullField >= 0 && !table.GetFieldValue(value, skipNullField)) continue;
    for (size_t i = 0; i < values.size(); ++i) {
      std::optional<std::string>& text = values[i];
      verbatim[i] = false;
      if (!table.GetFieldValue(value, numbers[i])) {
        text.reset();
      } else if (blob[i]) {
        text = DumpBlobValue(value);
        verbatim[i] = value.DataType() == TVRXBaseFieldType::Blob;
      } else {
        text = value.GetAsString();
      }
    }
    rows += FormatRow(values, format, std::span<const bool>(verbatim.get(), values.size()));
  }
  out << rows;
}

void DumpTable(TVRXDatabase& database, const std::string& table, const TVRXOutputFormat& format,
               std::ostream& out) {
  TableReader reader(database, table, true);
  WriteRecords(reader.table, format, out);
}

// One bound of .range: the value converted to the key field's type, and
// whether the bound itself lies outside the range.
struct RangeBound {
  std::optional<TVRXVariant> value;  // none: open
  bool exclusive = false;
};

// `text` converted to the type of `field`.
RangeBound MakeRangeBound(const TVRXAdvFieldDef& field, const std::optional<std::string>& text,
                          bool lower) {
  RangeBound bound;
  if (!text) return bound;
  const char* const which = lower ? "FROM" : "TO";
  // An empty text is stored as NULL, which lies in no range.
  if (text->empty())
    throw std::runtime_error(std::string(which) + " is empty; write - for an open bound");
  TVRXVariant value;
  value.SetAsString(*text);
  try {
    value.ChangeType(BaseTypeOf(field.dataType));
  } catch (const std::exception&) {
    throw std::runtime_error(std::string(which) + " '" + *text + "' does not convert to " +
                             std::string(AdvancedTypeName(field.dataType)) + " (field " +
                             field.name + ")");
  }
  bound.value = std::move(value);
  return bound;
}

// Writes `bound` into the range start or end of `table` (edited by
// SetRangeStart / SetRangeEnd) on key field `fieldNo`. The field keeps at
// most its size of a text: a longer lower bound is cut, and the records
// holding exactly the cut text lie below it, so that bound becomes
// exclusive (an upper bound cut the same way still admits the same
// records).
void SetRangeBound(TVRXTable& table, const RangeBound& bound, int32_t fieldNo, bool lower,
                   bool start) {
  start ? table.SetRangeStart() : table.SetRangeEnd();
  if (bound.value) {
    table.SetFieldValue(*bound.value, fieldNo);
    table.SetKeyFieldCount(1);
    if (lower && IsTextType(bound.value->DataType())) {
      TVRXVariant stored;
      table.SetKeyExclusive(table.GetFieldValue(stored, fieldNo) &&
                            stored.GetAsString() != bound.value->GetAsString());
    }
  }
  table.Post();
}

}  // namespace

void PrintSchema(TVRXDatabase& database, const std::string& table, std::ostream& out) {
  for (const std::string& name : TablesOf(database, table)) PrintTableSchema(database, name, out);
}

void DumpRecords(TVRXDatabase& database, const std::string& table,
                 const TVRXOutputFormat& format, std::ostream& out) {
  if (!table.empty()) {
    DumpTable(database, TablesOf(database, table).front(), format, out);
    return;
  }
  for (const std::string& name : TablesOf(database, table)) {
    out << "-- TABLE " << name << '\n';
    DumpTable(database, name, format, out);
  }
}

void PrintIndexes(TVRXDatabase& database, const std::string& table, std::ostream& out) {
  TableDefinitions definitions(database, table);
  const data::TIndexDefs& indexes = definitions.table.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) out << indexes[i].name << '\n';
}

void PrintCount(TVRXDatabase& database, const std::string& table, std::ostream& out) {
  TableReader reader(database, table, true);
  out << reader.table.RecordCount() << '\n';
}

void DumpRange(TVRXDatabase& database, const std::string& table, const std::string& index,
               const std::optional<std::string>& from, const std::optional<std::string>& to,
               const TVRXOutputFormat& format, std::ostream& out) {
  TableReader reader(database, table, true);
  TVRXTable& component = reader.table;
  const TVRXAdvIndexDef* definition = nullptr;
  for (const TVRXAdvIndexDef& known : component.CurrentIndexDefs().Items())
    if (!known.temporary && SameTableName(known.name, index)) definition = &known;
  const TVRXAdvFieldDefs& fields = component.CurrentFieldDefs();
  const std::vector<std::string> columns =
      definition == nullptr ? std::vector<std::string>() : ListedFields(definition->fields, fields);
  if (columns.empty()) throw std::runtime_error("no such index: " + index + " on table " + table);
  const int32_t fieldNo = fields.IndexOf(columns.front());
  if (fieldNo < 0)
    throw std::runtime_error("index " + definition->name + " names a missing field " +
                             columns.front());
  const TVRXAdvFieldDef& field = fields[fieldNo];
  RangeBound lower = MakeRangeBound(field, from, true);
  RangeBound upper = MakeRangeBound(field, to, false);
  const bool descending = (definition->options & data::ixDescending) != 0 ||
                          Listed(ListedFields(definition->descFields, fields), field.name);
  component.SetIndexName(definition->name);
  // The range runs in index order: on a descending field it starts at the
  // upper bound.
  SetRangeBound(component, descending ? upper : lower, fieldNo, !descending, true);
  SetRangeBound(component, descending ? lower : upper, fieldNo, descending, false);
  component.ApplyRange();
  WriteRecords(component, format, out, fieldNo);
}

void DumpFiltered(TVRXDatabase& database, const std::string& table,
                  const std::string& expression, const TVRXOutputFormat& format,
                  std::ostream& out) {
  TableReader reader(database, table, true);
  TVRXTable& component = reader.table;
  // Case sensitive, and a text compares whole.
  component.SetFilterOptions(data::foNoPartialCompare);
  component.SetFilter(expression);
  component.SetFiltered(true);
  WriteRecords(component, format, out);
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

void DropInterruptedImports(TVRXDatabase& database) {
  std::vector<std::string> names;
  database.GetTableNames(names);
  for (const std::string& name : names)
    if (IsImportStagingName(name)) DropTable(database, name);
}

void DropTable(TVRXDatabase& database, const std::string& name) {
  TVRXTable table;
  BindTable(table, database, name);
  table.DeleteTable();
}

namespace {

// `value` for a message: at most 40 bytes of it, cut at a character.
std::string Shown(const std::string& value) {
  if (value.size() <= 40) return "'" + value + "'";
  size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return "'" + value.substr(0, cut) + "...'";
}

std::string TypeText(const TVRXAdvFieldDef& field) {
  std::string type(AdvancedTypeName(field.dataType));
  if (field.size > 0) type += "(" + std::to_string(field.size) + ")";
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
// the record `writer` is inserting, the way the import will store it: the
// message for a value that does not convert, or that the field would not
// keep as it is (a text longer than the field), or empty. The caller puts
// `writer` in insert state first and cancels it after the last row.
std::string ValueFitError(TVRXTable& writer, const TCsvRecord& record,
                          const std::string& csvFile) {
  const TVRXAdvFieldDefs& fields = writer.CurrentFieldDefs();
  for (size_t c = 0; c < record.fields.size(); ++c) {
    if (!record.fields[c]) continue;
    const std::string& text = *record.fields[c];
    const int32_t fieldNo = static_cast<int32_t>(c);
    const TVRXAdvFieldDef& field = fields[fieldNo];
    const TVRXBaseFieldType storage = BaseTypeOf(field.dataType);
    if (IsBlobType(storage)) continue;
    const std::string at = ValuePlace(csvFile, record, c, field.name);
    TVRXVariant value;
    value.SetAsString(text);
    try {
      value.ChangeType(storage);
    } catch (const std::exception&) {
      return at + Shown(text) + " does not convert to " + TypeText(field);
    }
    if (!IsTextType(storage)) continue;
    // An empty text is stored as NULL, as it always was.
    if (text.empty()) continue;
    writer.SetFieldValue(value, fieldNo);
    TVRXVariant stored;
    if (!writer.GetFieldValue(stored, fieldNo) || stored.GetAsString() != text)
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

// Leaves insert state (the value checks' scratch record) without a word:
// the failure being reported is the caller's.
void CancelQuietly(TVRXTable& table) noexcept {
  try {
    if (table.State() == data::TDataSetState::dsInsert) table.Cancel();
  } catch (...) {
  }
}

// Appends the data rows of the file (the reader stands after the header)
// through `writer` in one transaction of the database: all of them, or
// (after an error naming the line) none.
int64_t AppendRecords(TVRXDatabase& database, TVRXTable& writer, TCsvFileReader& reader,
                      const std::string& csvFile) {
  // The engine's constraints speak for the fields, naming the constraint
  // and its table, not the fields' own required check.
  for (int32_t i = 0; i < writer.FieldCount(); ++i) writer.Fields(i).SetRequired(false);
  int64_t appended = 0;
  database.StartTransaction();
  try {
    TCsvRecord record;
    while (NextCsvRecord(reader, record, csvFile)) {
      const std::string at = csvFile + " line " + std::to_string(record.line) + ": ";
      writer.Append();
      try {
        for (size_t c = 0; c < record.fields.size(); ++c) {
          TVRXVariant value;
          if (record.fields[c])
            value.SetAsString(*record.fields[c]);
          else
            value.SetNull();
          writer.SetFieldValue(value, static_cast<int32_t>(c));
        }
        writer.Post();
      } catch (const EVRXEngineError& e) {
        throw std::runtime_error(at + e.Text());
      } catch (const std::exception& e) {
        throw std::runtime_error(at + e.what());
      }
      ++appended;
    }
    try {
      database.Commit(true);
    } catch (const EVRXException& e) {
      // The commit could not turn its change locks into write locks in
      // time: readers of another process kept the table.
      if (e.NativeError() != kCommitLocksFailed) throw;
      throw std::runtime_error(std::string(e.what()) + ": the table is locked");
    }
  } catch (...) {
    CancelQuietly(writer);
    if (database.InTransaction()) {
      try {
        database.Rollback();
      } catch (...) {
        // The import's own failure is the one to report.
      }
    }
    throw;
  }
  return appended;
}

}  // namespace

int64_t ImportCsv(TVRXDatabase& database, const std::string& csvFile, const std::string& table,
                  char separator) {
  // The import commits or rolls back as one unit of its own; inside an open
  // transaction either would also decide the transaction's earlier changes.
  if (database.InTransaction())
    throw std::runtime_error(".import cannot run inside a transaction: COMMIT or ROLLBACK first");
  // The file is read twice, a block at a time: once to check everything,
  // then to append the records, so that an import of any size holds one
  // record of it. The checks report what the first failing one finds, in
  // this order: the text is not UTF-8, it is not CSV, a record of the wrong
  // width, the header row, a NUL byte, the table's width, a value that does
  // not convert or fit.
  std::error_code error;
  if (std::filesystem::is_directory(csvFile, error))
    throw std::runtime_error(csvFile + " is a directory");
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
  const bool exists = database.TableExists(table);
  std::unique_ptr<TableReader> existing;
  std::string widthError;
  if (exists) {
    existing = std::make_unique<TableReader>(database, table);
    const int32_t fieldCount = existing->table.CurrentFieldDefs().Count();
    if (static_cast<size_t>(fieldCount) != columns)
      widthError = "table " + table + " has " + std::to_string(fieldCount) + " fields, " +
                   csvFile + " has " + std::to_string(columns) + " columns";
    else
      existing->table.Insert();
  }
  const std::string headerError = HeaderError(header, csvFile);
  std::string countError, nulError, fitError;
  if (headerError.empty()) nulError = NulError(header, header, csvFile);
  std::vector<size_t> widths(columns, 1);
  try {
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
          fitError = ValueFitError(existing->table, record, csvFile);
      } else {
        for (size_t c = 0; c < columns; ++c)
          if (record.fields[c]) widths[c] = std::max(widths[c], record.fields[c]->size());
      }
    }
  } catch (...) {
    if (existing) CancelQuietly(existing->table);
    throw;
  }
  if (existing) CancelQuietly(existing->table);
  for (const std::string* failure : std::initializer_list<const std::string*>{
           &countError, &headerError, &nulError, &widthError, &fitError})
    if (!failure->empty()) throw std::runtime_error(*failure);

  TCsvFileReader reader(csvFile, separator);
  TCsvRecord skipped;
  NextCsvRecord(reader, skipped, csvFile);  // the header
  if (existing) return AppendRecords(database, existing->table, reader, csvFile);

  // A new table is filled under a staging name and renamed when its rows
  // are committed: the table appears with all its rows or not at all. What
  // a killed import leaves under the staging name is dropped when the shell
  // next opens the database.
  const std::string staging = kImportStagingPrefix + table;
  if (staging.size() > static_cast<size_t>(kMaxTableNameLength))
    throw std::runtime_error("the table name " + table + " is too long");
  std::vector<std::string> names;
  for (size_t c = 0; c < columns; ++c) names.push_back(*header.fields[c]);
  TVRXTable creator;
  BindTable(creator, database, staging);
  AddImportFields(creator.AdvFieldDefs(), names, widths, PageDataSize(*database.EngineSession()));
  // An existing table of that name is a leftover and is replaced.
  creator.CreateTable();
  try {
    int64_t appended = 0;
    {
      TableReader writer(database, staging);
      appended = AppendRecords(database, writer.table, reader, csvFile);
    }
    creator.RenameTable(table);
    return appended;
  } catch (...) {
    try {
      DropTable(database, staging);
    } catch (...) {
      // The import's own failure is the one to report.
    }
    throw;
  }
}

}  // namespace vrx::shell
