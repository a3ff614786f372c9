// The archive writer.
#include "platform/archive/zip_writer.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>

namespace qorv::platform {

bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
               std::string* err) {
  std::error_code ec;
  // A missing old file is no error, so ec is not looked at.
  std::filesystem::remove(path, ec);
  int zerr = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    // zip_discard frees the handle without writing. It is also right after a failed zip_close,
    // which leaves the handle open. The reason is copied into a string before this, because
    // zip_strerror's text belongs to the handle.
    if (z) zip_discard(z);
    std::filesystem::remove(path, ec);
    return false;
  };
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string why = std::string("cannot create the archive : ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail(why);
  }
  for (const auto& [disk, name] : files) {
    // Offset 0 and length -1 mean the whole file. Its data is read in zip_close, so the file must
    // stay in place until then.
    zip_source_t* src = zip_source_file(z, disk.c_str(), 0, -1);
    if (!src) return fail("cannot read " + disk + " : " + zip_strerror(z));
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_CP437);
    if (idx < 0) {
      // The archive owns the source only after a successful add; freeing it later would be a
      // double free.
      zip_source_free(src);
      return fail("cannot add " + name + " : " + zip_strerror(z));
    }
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) < 0)
      return fail("cannot set the compression of " + name + " : " + zip_strerror(z));
  }
  if (zip_close(z) < 0) {
    std::string why = std::string("cannot write the archive : ") + zip_strerror(z);
    return fail(why);
  }
  return true;
}

}  // namespace qorv::platform
