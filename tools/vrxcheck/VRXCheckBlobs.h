// The BLOB part of vrxcheck: a table's BLOB values against its BLOB page
// index and its records. Called by the table checks (VRXCheckTables.h)
// once the table's records are read.
//
// Checks, one line per problem:
//  - a table with BLOB fields has a BLOB page index;
//  - every page the index lists is a BLOB page (type 11) of the table,
//    listed once, whose values parse, with the bytes they use;
//  - every reference of a record that is not NULL names a value of the
//    table: a value on a page the index lists, or a large value whose page
//    list agrees with its size and leads only to the table's BLOB pages;
//  - every stored value's blocks agree with its block count and size, for
//    the field's compression;
//  - every value belongs to exactly one record; every page of a large value
//    is claimed as that value's (a page claimed twice is the owner check's
//    problem, a BLOB page no one claims the owner check reports as held by
//    nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/storage/records/VRXRecordID.h"

namespace vrx {
class TVRXDiskPageManager;
class TVRXTableMetadata;
}  // namespace vrx

namespace vrx::check {

struct TBlobCheckContext {
  TVRXDiskPageManager& pageManager;
  const std::string& table;
  int32_t tableID;
  const TVRXTableMetadata& metadata;
  // Claims a page for an owner; false when it is out of range or already
  // claimed (reported by the claim).
  std::function<bool(int32_t pageNo, const std::string& owner)> claim;
  std::function<void(const std::string&)> problem;
};

// Claims the listed small-value pages; when `recordsRead`, also checks
// every record that `forEachRecord` visits (memory records) and claims the
// pages of its large values.
void CheckTableBlobs(
    const TBlobCheckContext& context, bool recordsRead,
    const std::function<void(
        const std::function<void(const TVRXRecordID&, std::span<const uint8_t>)>&)>& forEachRecord);

}  // namespace vrx::check
