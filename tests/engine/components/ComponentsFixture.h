// The fixture most component tests share: a new database file "db.vrx"
// with a database component "turnaj" in the default session and two
// tables, "hraci" (players) and "seskupeni" (seating), made through table
// components the way the tournament application makes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"

namespace vrx::test {

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A closed table component on `name` in "turnaj".
  std::unique_ptr<TVRXTable> Table(const std::string& name);
  // Opens "hraci" and appends players with these names (ids 1, 2, ...).
  void AddPlayers(const std::vector<std::string>& names);
  // Appends seating rows {id_hrace, Stul, Kolo, Body, Skore}.
  void AddSeating(const std::vector<std::vector<int>>& rows);
  // The values of `field` from the first record to the last.
  static std::vector<std::string> Column(TVRXTable& table, const std::string& field);

  std::unique_ptr<TVRXDatabase> database;
};

// The message of the error `call` raises, or "no exception".
std::string ErrorOf(const std::function<void()>& call);

}  // namespace vrx::test
