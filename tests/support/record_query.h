// The tests' own look into a station's production record: the rows of a query, read-only.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf8_path.h"

namespace vx3::testing {

// The key by which the record knows a file (its own home, a rolling INI): the canonical path, in
// lower case on Windows, where a file name is the same file in any case of its letters.
inline std::string PathKeyOf(const std::filesystem::path& file) {
  std::string key = platform::PathToUtf8(std::filesystem::weakly_canonical(std::filesystem::absolute(file)));
#ifdef _WIN32
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return key;
}

// `sql` run on the record at `db` as an outsider runs it with the sqlite3 tool: a connection of
// its own, foreign keys not enforced. The error, or "" when it ran.
inline std::string RunAsOutsider(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::string error;
  if (sqlite3_open(platform::PathToUtf8(db).c_str(), &handle) != SQLITE_OK) {
    error = "cannot open " + platform::PathToUtf8(db);
  } else {
    char* message = nullptr;
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) error = message ? message : "?";
    sqlite3_free(message);
  }
  sqlite3_close(handle);
  return error;
}

// Rows of a query on the record at `db`, each row's columns joined by '|'.
inline std::vector<std::string> RecordRows(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(platform::PathToUtf8(db).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return {"cannot open " + db.string()};
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("bad query: ") + sqlite3_errmsg(handle));
  }
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (column > 0) row += '|';
      const unsigned char* text = sqlite3_column_text(statement, column);
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return rows;
}

}  // namespace vx3::testing
