// What the database commands of the client protocol do with a server's day-series database:
// one function per command, taking the slot's database (null gives the empty answer).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/daydb/day_database.h"

namespace qorv::core {

// H/A: the growth lines of getaverage (p2 the node selector, p3 the period in days, p4 the key
// prefix) as rows; no rows for a period outside 10..720 days.
std::vector<std::string> db_average_rows(tdatabase* db, const std::string& p2, const std::string& p3,
                                         const std::string& p4, const NodeListSource& nodes);
// U/I "A": the keys that begin with prefix, each followed by CR LF (text reply).
std::string db_keys_text(tdatabase* db, std::string_view prefix);
// U/I "B": opens a collection day, adds 123 to key, closes the day; the reply "key added".
std::string db_add_test_value(tdatabase* db, std::string_view key);
// U/I "C": deletes the key.
void db_delete_key(tdatabase* db, std::string_view key);
// U/I "D": compacts the database.
void db_compact(tdatabase* db);
// U/K: item := p3, value := p4 as numbers (-1 when not numbers); when both are 0 or more the
// key's ring slot item (0..729, others refused) gets value.
void db_replace_value(tdatabase* db, std::string_view key, std::string_view p3, std::string_view p4);
// U/U: adds 123 to key "t_backup" without opening a day.
void db_add_backup_test(tdatabase* db);
// Y/F: every key ending with p2 gets p3 in its place; the result text.
std::string db_rename_keys(tdatabase* db, std::string_view p2, std::string_view p3);
// X/D: the record image (8,768 bytes) of the key's full series.
std::string db_full_series_image(tdatabase* db, std::string_view key);
// X/H: the same for the record number given as text in p3.
std::string db_full_series_image_by_index(tdatabase* db, std::string_view p3);

}  // namespace qorv::core
