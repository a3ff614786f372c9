// tdatabase: a new file, the conversions of the older layouts ("qorv_data.da1" to ".da3" to
// ".da4"), and the maintenance rewrite. Each writes its whole target before it takes its place.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/daydb/day_database.h"
#include "core/daydb/day_files.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

using platform::RecordImage;

namespace {

void save_whole(const std::string& path, const std::string& bytes) {
  std::string err;
  if (!platform::save_file_atomic(path, bytes, &err)) throw std::runtime_error(err);
}

RecordImage read_whole(const std::string& path, const char* what) {
  std::string err;
  auto bytes = platform::read_file(path, static_cast<size_t>(-1), &err);
  if (!bytes) throw std::runtime_error(err);
  if (bytes->size() < kInfraSize)
    throw std::runtime_error(fmt::format("the {} holds {} bytes, less than its header", what, bytes->size()));
  return RecordImage(bytes->data(), bytes->size());
}

void append(std::string& out, const RecordImage& img) {
  out.append(reinterpret_cast<const char*>(img.data()), img.size());
}

}  // namespace

void tdatabase::create_file_locked() { save_whole(path_of(kDa4File), encode_infra(tdbinfra{}).str()); }

void tdatabase::convert1to3_locked() {
  tr(" ) started convert1to3");
  try {
    const RecordImage img = read_whole(path_of(kDa1File), "version-1 file");
    tdbinfra h = decode_infra(img);
    tr(fmt::format(" ) convert1to3, infra.numdb: {}", h.numdb));
    const int64_t whole = (static_cast<int64_t>(img.size()) - static_cast<int64_t>(kInfraSize)) /
                          static_cast<int64_t>(kRec1Size);
    const int64_t wanted = std::max<int64_t>(h.numdb, 0);
    const int64_t readable = std::min(wanted, whole);
    const int64_t errors = wanted - readable;  // records the file does not hold

    // One record per key (without regard to case), in the order of first appearance; of
    // equal keys the record with the later whole day of lastuse, the later one on a tie.
    struct Kept {
      tdbrec rec;
      double days;
    };
    std::vector<Kept> kept;
    std::unordered_map<std::string, size_t> seen;
    for (int64_t i = 0; i < readable; ++i) {
      tdbrec rec = decode_rec1(img, static_cast<size_t>(record1_offset(i)));
      const double days = std::trunc(rec.lastuse);
      auto [it, inserted] = seen.emplace(platform::upper1252(rec.key), kept.size());
      if (inserted)
        kept.push_back(Kept{std::move(rec), days});
      else if (!(days < kept[it->second].days))
        kept[it->second] = Kept{std::move(rec), days};
    }
    h.numdb = static_cast<int32_t>(kept.size());
    h.version = 3;
    std::string out;
    out.reserve(kInfraSize + kept.size() * kRecSize);
    append(out, encode_infra(h));
    for (const auto& k : kept) append(out, encode_rec(k.rec));
    save_whole(path_of(kDa3File), out);
    tr(fmt::format(" ) convert1to3, records before: {}", wanted));
    tr(fmt::format(" ) convert1to3, records after: {}", kept.size()));
    tr(fmt::format(" ) errors: {}", errors));
  } catch (const std::exception& e) {
    trexc("convert1to3", e);
  }
  tr(" ) ended convert1to3");
}

void tdatabase::convert3to4_locked() {
  tr(" ) started convert3to4");
  const std::string dax = path_of(kDaxFile);
  std::error_code ec;
  try {
    std::filesystem::remove(dax, ec);
    const RecordImage img = read_whole(path_of(kDa3File), "version-3 file");
    tdbinfra h = decode_infra(img);
    tr(fmt::format(" ) convert3to4, infra.numdb: {}", h.numdb));
    const int64_t whole = (static_cast<int64_t>(img.size()) - static_cast<int64_t>(kInfraSize)) /
                          static_cast<int64_t>(kRecSize);
    const int64_t n = std::min(std::max<int64_t>(h.numdb, 0), whole);
    if (n < h.numdb) tr(fmt::format(" ) convert3to4, the file holds only {} whole records", n), true);

    // Keys sorted without regard to case, duplicates ignored: the first record of equal keys stays.
    std::vector<std::pair<std::string, int64_t>> order;
    std::unordered_set<std::string> seen;
    std::string key;
    bool inuse = false;
    for (int64_t i = 0; i < n; ++i) {
      decode_rec_key(img, static_cast<size_t>(record_offset(i)), inuse, key);
      std::string fold = platform::upper1252(key);
      if (seen.insert(fold).second) order.emplace_back(std::move(fold), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return KeyList::compare(a.first, b.first) < 0; });

    h.numdb = static_cast<int32_t>(order.size());
    h.version = kDbVersion;
    std::string out;
    out.reserve(kInfraSize + order.size() * kRecSize);
    append(out, encode_infra(h));
    for (const auto& [fold, i] : order) {
      tdbrec rec = decode_rec(img, static_cast<size_t>(record_offset(i)));
      const auto pos = rec.key.find('\xA4');  // the old separator of composed keys
      if (pos != std::string::npos) rec.key[pos] = '#';
      append(out, encode_rec(rec));
    }
    save_whole(dax, out);
    std::filesystem::rename(dax, path_of(kDa4File));
    tr(fmt::format(" ) convert3to4, records before: {}", n));
    tr(fmt::format(" ) convert3to4, records after: {}", order.size()));
  } catch (const std::exception& e) {
    trexc("convert3to4", e);
    std::filesystem::remove(dax, ec);
  }
  tr(" ) ended convert3to4");
}

bool tdatabase::fix() {
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) started fix");
  bool ok = false;
  if (ready_locked(fresh, "fix")) {
    try {
      flush_pending_locked();
      // Every record of the list, the free ones too, in list order, from the current file.
      std::vector<std::pair<std::string, int32_t>> kept;
      std::string out;
      out.reserve(kInfraSize + list_.size() * kRecSize);
      out.resize(kInfraSize);
      tdbrec rec;
      std::vector<bool> inuse;
      std::vector<double> lastuse;
      list_.walk([&](std::string_view key, int32_t recno) {
        read_rec_locked(recno, rec);
        inuse.push_back(rec.inuse);
        lastuse.push_back(rec.lastuse);
        if (!rec.inuse) {
          rec.key = kEmptyKey;
          key = kEmptyKey;
        }
        kept.emplace_back(std::string(key), static_cast<int32_t>(kept.size()));
        append(out, encode_rec(rec));
      });
      tdbinfra h = infra_;
      h.nextfree = closed_nextfree_;
      h.numdb = static_cast<int32_t>(kept.size());
      h.version = kDbVersion;
      const RecordImage head = encode_infra(h);
      out.replace(0, kInfraSize, reinterpret_cast<const char*>(head.data()), kInfraSize);
      const std::string path = path_of(kDa4File);
      save_whole(path, out);
      // From here the new file holds the records: the database follows it or stays unloaded.
      try {
        st_.open(path);
      } catch (...) {
        loaded_ = false;
        list_.clear();
        throw;
      }
      infra_.numdb = h.numdb;
      infra_.version = h.version;
      list_.assign_in_order(kept);
      // Every record is written whole: none waits for the zero of an open day.
      forget_records_locked();
      inuse_ = std::move(inuse);
      lastuse_ = std::move(lastuse);
      cleared_.assign(inuse_.size(), false);
      ok = true;
    } catch (const std::exception& e) {
      trexc("fix", e);
    }
  }
  tr(" ) ended fix");
  return ok;
}

}  // namespace qorv::core
