// The database commands of the protocol: thin calls of the database's own operations.
#include "core/daydb/day_commands.h"

#include "core/daydb/day_files.h"

namespace qorv::core {

std::vector<std::string> db_average_rows(tdatabase* db, const std::string& p2, const std::string& p3,
                                         const std::string& p4, const NodeListSource& nodes) {
  std::vector<std::string> rows;
  if (db) db->getaverage(p2, p3, p4, rows, nodes);
  return rows;
}

// Each key gets its own CR LF, the last one too, so keys A and B give "A\r\nB\r\n" and no match
// gives an empty text.
std::string db_keys_text(tdatabase* db, std::string_view prefix) {
  std::string text;
  if (!db) return text;
  std::vector<std::string> keys;
  db->getkeys(keys, prefix, false);
  for (const auto& k : keys) {
    text += k;
    text += "\r\n";
  }
  return text;
}

std::string db_add_test_value(tdatabase* db, std::string_view key) {
  if (db) {
    // Lives until the end of this block, so the day is closed again before the reply is returned.
    // The reply is the same without a database.
    CollectionDay day(*db);
    db->addvalue(key, 123);
  }
  return "key added";
}

void db_delete_key(tdatabase* db, std::string_view key) {
  if (db) db->deleteentry(key);
}

void db_compact(tdatabase* db) {
  if (db) db->fix();
}

void db_replace_value(tdatabase* db, std::string_view key, std::string_view p3, std::string_view p4) {
  // Text that is not a number becomes -1 and is refused by the same test as a negative number, so
  // "x" and "-3" both change nothing. The upper bound of item is left to replacevalue.
  const int32_t item = parse_int32(p3).value_or(-1);
  const int32_t value = parse_int32(p4).value_or(-1);
  if (db && item >= 0 && value >= 0) db->replacevalue(key, item, value);
}

void db_add_backup_test(tdatabase* db) {
  if (db) db->addvalue("t_backup", 123);
}

std::string db_rename_keys(tdatabase* db, std::string_view p2, std::string_view p3) {
  // Missing parameters are reported before the missing database, so an empty p2 gives the first
  // text even when db is null.
  if (!db) return p2.empty() || p3.empty() ? "Both old and new must be specified" : "No entries found";
  return db->renameentry(p2, p3);
}

std::string db_full_series_image(tdatabase* db, std::string_view key) {
  // Without a database a default record is encoded, so the reply keeps its full size of 8,768
  // bytes.
  const trec730 t = db ? db->getfullrecord(key) : trec730{};
  return encode_trec730(t).str();
}

std::string db_full_series_image_by_index(tdatabase* db, std::string_view p3) {
  const trec730 t = db ? db->getfullrecordindex(p3) : trec730{};
  return encode_trec730(t).str();
}

}  // namespace qorv::core
