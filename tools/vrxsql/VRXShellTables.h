// The shell's table commands, over table components (TVRXTable) on the
// shell's database component:
//   .schema [TABLE]          each table as a CREATE TABLE statement: fields
//                            with their declared type and size, NOT NULL and
//                            value ranges, then the indexes (primary, unique,
//                            plain) with each column's direction and case
//   .dump [TABLE]            the records in storage order, one line each,
//                            fields separated by TAB, NULL as \N, and TAB,
//                            line feed and backslash in values as \t, \n,
//                            \\; without TABLE every
//                            table, each after a line "-- TABLE name"
//   .import CSVFILE TABLE    appends the records of a CSV file in one
//                            transaction (VRXCsv.h). Into an existing table
//                            each value is converted to its field's type;
//                            a missing table is created with one STRING
//                            field per column, named by the header row, as
//                            wide as its longest value (at least 1), and it
//                            appears together with its records. A file that
//                            is refused (bad CSV, a record of the wrong
//                            width, a repeated or missing column name, a NUL
//                            byte, a value that does not convert to or fit
//                            its field, a record the table does not take)
//                            leaves the database as before; the error names
//                            the line and, for a value, the column. It is
//                            refused inside an open transaction, which it
//                            would commit or roll back with its own.
//   .indexes TABLE           the index names, one a line
//   .count TABLE             the number of records
//   .range TABLE INDEX FROM TO
//                            as .dump, the records whose first field of
//                            INDEX lies in [FROM, TO] as the index compares
//                            (its direction and case), in index order;
//                            FROM and TO are converted to that field's
//                            type, a missing bound is open. A NULL lies in
//                            no range.
//   .filter TABLE EXPRESSION as .dump, the records for which the SQL
//                            expression is true (a NULL is not), case
//                            sensitive, in storage order
// The record commands write rows as the output format says
// (VRXShellFormat.h), and a table they cannot read in full (damaged pages)
// fails with nothing of it written.
// Failures are engine exceptions or std::runtime_error with the message the
// shell prints.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/vrxsql/VRXShellFormat.h"

namespace vrx {
class TVRXDatabase;
}

namespace vrx::shell {

// `table` empty = every table, in creation order.
void PrintSchema(TVRXDatabase& database, const std::string& table, std::ostream& out);
void DumpRecords(TVRXDatabase& database, const std::string& table,
                 const TVRXOutputFormat& format, std::ostream& out);
void PrintIndexes(TVRXDatabase& database, const std::string& table, std::ostream& out);
void PrintCount(TVRXDatabase& database, const std::string& table, std::ostream& out);
// `from`/`to` empty = open bound.
void DumpRange(TVRXDatabase& database, const std::string& table, const std::string& index,
               const std::optional<std::string>& from, const std::optional<std::string>& to,
               const TVRXOutputFormat& format, std::ostream& out);
void DumpFiltered(TVRXDatabase& database, const std::string& table,
                  const std::string& expression, const TVRXOutputFormat& format,
                  std::ostream& out);
// Returns the number of records appended. `separator` separates the fields
// of the CSV file.
int64_t ImportCsv(TVRXDatabase& database, const std::string& csvFile, const std::string& table,
                  char separator = ',');

// A new table is imported under this prefix and renamed once its records
// are committed; a table of such a name is what a killed import left.
inline constexpr const char* kImportStagingPrefix = "~vrxsql import~ ";
bool IsImportStagingName(const std::string& table);
// Drops what killed imports left; for an opener no other process can be
// importing beside (the shell opens the file alone, or no other process
// has it open).
void DropInterruptedImports(TVRXDatabase& database);
// Drops the table through a table component.
void DropTable(TVRXDatabase& database, const std::string& table);

// The whole content of a file the shell reads (.import, .read): "NAME is a
// directory", "cannot read NAME".
std::string ReadShellFile(const std::string& fileName);

}  // namespace vrx::shell
