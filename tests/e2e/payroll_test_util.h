// Helpers of the payroll tests: a scratch folder, files, and a fresh
// payroll database in it.
#ifndef PGKSI_TESTS_E2E_PAYROLL_TEST_UTIL_H_
#define PGKSI_TESTS_E2E_PAYROLL_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "store/database.h"
#include "store/schema.h"

namespace pgksi::payroll::testing {

// A folder of its own for each test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = std::filesystem::temp_directory_path() / "pgksi-payroll-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    dir_ = base;
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A new payroll database holding the schema and no rows.
  Database NewDatabase(const std::string& name = "payroll.db") const {
    Database db = Database::CreateNew(PathOf(name));
    db.Exec("PRAGMA synchronous = OFF");  // a test needs no syncs to disk
    CreateSchema(db);
    db.Exec("PRAGMA foreign_keys = ON");
    return db;
  }

  std::filesystem::path dir_;
};

// Passes when `text` holds `part`; the message shows both.
inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << text << "' does not hold '" << part << "'";
}

// The first column of the first row of `sql`, as text ("" for none).
inline std::string Query(Database& db, const std::string& sql) {
  Statement statement(db, sql);
  if (!statement.Step()) return {};
  return std::string(statement.Text(0));
}

inline std::int64_t Count(Database& db, const std::string& sql) {
  Statement statement(db, sql);
  return statement.Step() ? statement.Int(0) : -1;
}

}  // namespace pgksi::payroll::testing

#endif  // PGKSI_TESTS_E2E_PAYROLL_TEST_UTIL_H_
