// The stored values of one record against its table's definition, for
// vrxcheck's table check (VRXCheckTables.h). Catches what damage inside
// record data does to values that the page and index checks cannot see:
//  - a text (CHAR, STRING, GUID) that is not UTF-8, or not ended within its
//    size; a wide text that is not UTF-16 or not ended within its size;
//  - a DATE before 1 January of year 1 or after 31 December 9999 (the empty
//    date excepted), a TIME outside the day, a DATETIME with either part
//    wrong;
//  - a LOGICAL other than 0 (false) or 0xFFFF (true, as written);
//  - a SINGLE, FLOAT or EXTENDED that is not a finite number;
//  - a NULL in a NOT NULL field, and a value outside its field's MINVALUE
//    or MAXVALUE.
// The keys of the indexes are checked against the records elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vrx {
class TVRXFieldDefs;
class TVRXConstraintDefs;
}  // namespace vrx

namespace vrx::check {

// Calls `problem` once per wrong value of `memoryRecord`, with a text that
// names the field ("field 'Jmeno': ...").
void CheckRecordValues(const TVRXFieldDefs& fields, const TVRXConstraintDefs& constraints,
                       std::span<const uint8_t> memoryRecord,
                       const std::function<void(const std::string&)>& problem);

}  // namespace vrx::check
