// The runner of the SQL script tests (tests/sql/*.test), in the manner of
// sqllogictest. A script is a list of records separated by blank lines;
// lines starting with "#" between records are comments.
//
//   statement ok            the text (the lines up to the next blank line)
//   <text>                  must succeed and print nothing
//
//   statement error <msg>   the text must fail with an error line holding
//   <text>                  <msg> (the whole message after "Error: " or a
//                           part of it; an empty <msg> accepts any error)
//
//   query [rowsort]         the text must succeed and print exactly the
//   <text>                  lines after "----" (up to the next blank
//   ----                    line), as vrxsql prints them: TAB between
//   <rows>                  fields, \N for NULL; with rowsort both sides
//                           are sorted before they are compared
//
// The text of a record is one vrxsql command: SQL (one or more statements)
// or a "." command such as .dump or .changes. Every script runs against a
// new database file in the current directory.
#pragma once

#include <string>
#include <vector>

namespace pelvaro::test {

// Runs the script text; returns one message per record that did not do
// what it said, naming the script line where the record starts.
std::vector<std::string> RunSqlScript(const std::string& script, const std::string& databaseFile);

}  // namespace pelvaro::test
