#pragma once

#include <string>

namespace update_service {

// Copies every row of the SQLite store in sqliteFile into the PostgreSQL
// database that connection names, whose tables are made when missing and
// must hold no outcomes yet: a vendor's move from one instance to several,
// with the counts, halts, overrides, installations and tickets as they
// were. All of it in one transaction, each table's rows then counted on
// both sides; false, with the reason in problem and nothing kept, when any
// of it fails. said tells what was copied.
bool MoveSqliteStoreToPostgres(const std::string& sqliteFile, const std::string& connection,
                               std::string& said, std::string& problem);

}  // namespace update_service
