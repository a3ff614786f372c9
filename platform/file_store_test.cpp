/*
 * Pins down which names count as a save's temporary and which entries a clean-up may delete. The
 * first test checks names alone; the second fills a real folder with look-alikes and compares what
 * remove_save_temps took with what stayed.
 */
#include "platform/file_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using namespace qorv::platform;
using qorv::testing::TempDir;
using qorv::testing::write_all;

TEST(SaveTemps, NamesOfInterruptedSaves) {
  struct Case {
    const char* name;
    bool temp;
  } cases[] = {
      {"settings.dat.tmpA1b2C3", true}, {"servrec.dat.tmp000000", true}, {"x.tmpzzzzzz", true},
      {"settings.dat", false},          {"notes.tmp", false},            {".tmpAAAAAA", false},
      {"a.tmpAAAAA", false},            {"a.tmpAAAAAAA", false},          {"a.tmpAAA-AA", false},
      {"a.TMPAAAAAA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_save_temp_name(c.name), c.temp) << c.name;
}

TEST(SaveTemps, RemovesOnlyRegularTempFilesOfTheFolder) {
  TempDir d;
  write_all(d / "settings.dat", "keep");
  write_all(d / "settings.dat.tmpQw3rTy", "half");
  write_all(d / "notes.tmp", "keep");
  fs::create_directory(d / "SRV1");
  write_all(d / "SRV1" / "min15.da3.tmpAbCdEf", "deeper");
  fs::create_directory(d / "dir.tmpAAAAAA");
  TempDir outside;
  write_all(outside / "victim", "keep");
  // The link's own name fits the pattern, so this case rests on the file type check and not on the
  // name.
  fs::create_symlink(outside / "victim", d / "link.tmpBBBBBB");

  auto removed = remove_save_temps(d.path().string());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], (d / "settings.dat.tmpQw3rTy").string());
  EXPECT_FALSE(fs::exists(d / "settings.dat.tmpQw3rTy"));
  for (const char* keep : {"settings.dat", "notes.tmp", "SRV1/min15.da3.tmpAbCdEf", "dir.tmpAAAAAA"})
    EXPECT_TRUE(fs::exists(d / keep)) << keep;
  EXPECT_TRUE(fs::exists(outside / "victim"));

  // Called on SRV1 itself, the clean-up now takes the deeper temporary, so the first call passed
  // it over for its folder and not for its name.
  EXPECT_EQ(remove_save_temps(d.str() + "SRV1").size(), 1u);
  // A folder that cannot be opened gives an empty result, not an error.
  EXPECT_TRUE(remove_save_temps((d / "missing").string()).empty());
}
