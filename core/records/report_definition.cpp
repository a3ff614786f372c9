// The report definitions: record codec, the default arrays, load and save of both files.
#include "core/records/report_definition.h"

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {

namespace off = dreprec_off;

// Keeps the two arrays of report definitions in memory and on disk. Both go through the same load
// and save, which take the file name and trace texts from a FileNames and work on a
// GuardedDefinitions. A load reads the file into an image and decodes the ten records into the
// guarded array; a save copies the array, encodes it and writes the file whole.
struct FileNames {
  const char* file;
  const char* load_error;
  const char* save_trace;
  const char* save_error;
};
constexpr FileNames kServer{"dreprec.dat", "Loading dreprec.dat exception : ", ">>> Saving dreprec",
                            "Savedreprec exception : "};
constexpr FileNames kConsolidated{"dreprecc.dat", "Loading dreprecc.dat exception : ", ">>> Saving dreprecc",
                                  "Savedreprecc exception : "};

// Fills definition 1 only; the others stay empty with their flags at 0, so they select nothing and
// are not enabled.
tdreparray all_options(const std::string& recipients, bool enabled) {
  tdreparray a{};
  a[1].name = "Default, all options";
  a[1].recipients = recipients;
  a[1].sections.fill(1);
  a[1].servers.fill(1);
  a[1].enabled = enabled ? 1 : 0;
  return a;
}

bool save(const FileNames& f, const GuardedDefinitions& g) {
  trace(f.save_trace);
  std::string err;
  // get() hands out a copy and drops the lock before the encoding and writing, so a slow disk does
  // not hold up a set().
  if (!platform::save_file_atomic(env().datapath + f.file, dreparray_to_image(g.get()).str(), &err)) {
    trace(f.save_error + err, true);
    return false;
  }
  return true;
}

void load(const FileNames& f, GuardedDefinitions& g, const tdreparray& defaults) {
  const std::string path = env().datapath + f.file;
  if (!platform::file_exists(path)) {
    // The defaults must be set first, since save writes what g holds; if the save fails, they
    // still stand in memory.
    g.set(defaults);
    save(f, g);
    return;
  }
  std::string err;
  auto bytes = platform::read_file(path, kDreprecFileSize, &err);
  if (bytes && bytes->size() < kDreprecFileSize)
    err = fmt::format("{} holds {} of {} bytes", f.file, bytes->size(), kDreprecFileSize);
  if (!err.empty()) {
    trace(f.load_error + err, true);
    eventlog('E', "100017");
  }
  // A short file fills only the front of the full-size image, so the decode never runs past its
  // end: after 2,000 bytes definition 1 is whole, 2 is cut and 3 to 10 are empty. A failed read
  // leaves all ten empty rather than at the defaults.
  platform::RecordImage img(kDreprecFileSize);
  if (bytes) img.put_bytes(0, *bytes);
  g.set(dreparray_from_image(img));
}

}  // namespace

void tdreprec::put(platform::RecordImage& img, size_t at) const {
  img.put_short(at + off::name, 80, name);
  img.put_zstr(at + off::recipients, kDreprecRecipientsLen, recipients);
  for (size_t i = 0; i < sections.size(); ++i) img.put_u8(at + off::sections + i, sections[i]);
  for (size_t i = 0; i < servers.size(); ++i) img.put_u8(at + off::servers + i, servers[i]);
  img.put_u8(at + off::enabled, enabled);
}

platform::RecordImage tdreprec::to_image() const {
  platform::RecordImage img(kDreprecSize);
  put(img, 0);
  return img;
}

tdreprec tdreprec::from_image(const platform::RecordImage& img, size_t at) {
  tdreprec r;
  r.name = img.get_short(at + off::name, 80);
  r.recipients = img.get_zstr(at + off::recipients, kDreprecRecipientsLen);
  for (size_t i = 0; i < r.sections.size(); ++i) r.sections[i] = img.get_u8(at + off::sections + i);
  for (size_t i = 0; i < r.servers.size(); ++i) r.servers[i] = img.get_u8(at + off::servers + i);
  r.enabled = img.get_u8(at + off::enabled);
  return r;
}

platform::RecordImage dreparray_to_image(const tdreparray& a) {
  platform::RecordImage img(kDreprecFileSize);
  // Definition i sits at (i - 1) * 1206, so 2 starts at 1206 and 10 ends at 12060; element 0 has
  // no place in the file.
  for (size_t i = 1; i <= kDreprecCount; ++i) a[i].put(img, (i - 1) * kDreprecSize);
  return img;
}

tdreparray dreparray_from_image(const platform::RecordImage& img) {
  tdreparray a{};
  for (size_t i = 1; i <= kDreprecCount; ++i) a[i] = tdreprec::from_image(img, (i - 1) * kDreprecSize);
  return a;
}

tdreparray default_dreprec() { return all_options(kDefaultReportRecipient, false); }
tdreparray default_dreprecc() { return all_options("", true); }

GuardedDefinitions& dreprec() {
  static GuardedDefinitions g;
  return g;
}

GuardedDefinitions& dreprecc() {
  static GuardedDefinitions g;
  return g;
}

void loaddreprec() { load(kServer, dreprec(), default_dreprec()); }
void loaddreprecc() { load(kConsolidated, dreprecc(), default_dreprecc()); }

bool savedreprec() { return save(kServer, dreprec()); }
bool savedreprecc() { return save(kConsolidated, dreprecc()); }

}  // namespace qorv::core
