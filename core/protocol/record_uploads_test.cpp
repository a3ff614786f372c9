// Record uploads through the command server: each record the core keeps lands on disk byte for
// byte (but the protected passwords and what the registry sets itself), masks keep the stored
// passwords, and wrong sizes, slots and targets change nothing.
#include "core/protocol/record_uploads.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/protocol/command_server_test_env.h"
#include "core/protocol/record_images_test_util.h"
#include "core/records/record_secrets.h"
#include "core/records/report_definition.h"
#include "core/records/settings_record.h"
#include "core/registry/server_registry.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

using testenv::blank_short;
using testenv::definitions_image;
using testenv::kPassword;
using testenv::local_settings_image;
using testenv::server_image;
using testenv::settings_image;
using testenv::nul_text;

class RecordUploadTest : public testenv::ServerTest {
 protected:
  ~RecordUploadTest() override {
    setrec().set(tsetrec{});
    dreprec().set(tdreparray{});
    dreprecc().set(tdreparray{});
    for (int s = 1; s < kSlots; ++s) initservrec(s);
  }
  ClientReply up(char zcmd, const std::string& bytes, int16_t version = 63) {
    return client().upload(zcmd, bytes, version);
  }
  std::string file(const std::string& name) { return testing::read_all(chan.dir / name); }
  bool exists(const std::string& name) { return std::filesystem::exists(chan.dir / name); }
};


TEST_F(RecordUploadTest, SettingsAreStoredWholeWithTheirPasswordsProtected) {
  Raw img = settings_image("SmtpPw!", "VendPw!");
  ClientReply r = up('A', img.b);
  EXPECT_EQ(r.retcode(), 0);
  EXPECT_EQ(r.payload, nul_text("OK"));
  Raw want = img;
  blank_short(want, 162, 80);
  blank_short(want, 1215, 80);
  want.f64(2120, 0);  // no single report time in the present layout
  EXPECT_EQ(file("settings.dat"), want.b);
  EXPECT_EQ(record_secrets().get(secret_name("settings.dat", "str3")), "SmtpPw!");
  EXPECT_EQ(record_secrets().get(secret_name("settings.dat", "str16")), "VendPw!");
  EXPECT_EQ(setrec().get().to_image().str(), img.b);

  // The download's mask keeps the stored passwords; other fields change.
  Raw masked = settings_image("XXXXXXXXXXXXXXXXXXXXXX", "XXXXXXXXXXXXXXXXXXXXXX");
  masked.i32(1616 + 4 * 18, 2525);
  EXPECT_EQ(up('a', masked.b).payload, nul_text("OK"));  // either case
  EXPECT_EQ(setrec().str(core::tsetrec::kSmtpPassword), "SmtpPw!");
  EXPECT_EQ(setrec().str(core::tsetrec::kVendorFtpPassword), "VendPw!");
  EXPECT_EQ(setrec().int_(core::tsetrec::kSmtpPort), 2525);

  // One byte short: nothing changes, still "OK".
  Raw shorter = settings_image("other", "other");
  shorter.b.resize(2199);
  EXPECT_EQ(up('A', shorter.b).payload, nul_text("OK"));
  EXPECT_EQ(setrec().str(core::tsetrec::kSmtpPassword), "SmtpPw!");
  EXPECT_EQ(setrec().int_(core::tsetrec::kSmtpPort), 2525);
  EXPECT_NE(error_text().find(" Z-data A refused : 2199 bytes announced, 2199 in the frame, the settings record has 2200"),
            std::string::npos);
  EXPECT_EQ(trace_text().find("SmtpPw!"), std::string::npos);
}

TEST_F(RecordUploadTest, TheReportFolderStaysInTheDataPathOrAReportRoot) {
  testing::TempDir root;
  testing::write_all(chan.dir / "platform.conf", "report_roots = " + root.str() + "\n");
  const std::string in_data = chan.dir.str() + "myfiles/";
  ASSERT_EQ(up('A', settings_image("a", "b", in_data).b).payload, nul_text("OK"));
  EXPECT_EQ(setrec().str(core::tsetrec::kReportFolder), in_data);
  for (const std::string& bad : {std::string("/"), std::string("/etc/"), chan.dir.str() + "secrets/",
                                 chan.dir.str() + "../", std::string("reports")}) {
    Raw img = settings_image("a", "b", bad);
    img.i32(1616 + 4 * 18, 4242);
    // Answered as a refused upload: nothing of it is taken, in memory or on disk.
    EXPECT_EQ(up('A', img.b).payload, nul_text("OK")) << bad;
    EXPECT_EQ(setrec().str(core::tsetrec::kReportFolder), in_data) << bad;
    EXPECT_NE(setrec().int_(core::tsetrec::kSmtpPort), 4242) << bad;
    EXPECT_NE(file("settings.dat").substr(81 * 11, 1 + in_data.size()),
              std::string(1, static_cast<char>(bad.size())) + bad)
        << bad;
  }
  EXPECT_NE(error_text().find(" Z-data A refused : the report folder \"/\" : the folder lies outside the data folder "
                              "and the report roots"),
            std::string::npos);
  ASSERT_EQ(up('A', settings_image("a", "b", root.str() + "monthly").b).payload, nul_text("OK"));
  EXPECT_EQ(setrec().str(core::tsetrec::kReportFolder), root.str() + "monthly");
}

TEST_F(RecordUploadTest, ASaveThatFailsIsNotAnsweredOk) {
  // A folder in place of the file: the save cannot rename over it.
  std::filesystem::create_directories(chan.dir / "settings.dat" / "x");
  std::filesystem::create_directories(chan.dir / "dreprec.dat" / "x");
  EXPECT_EQ(up('A', settings_image("a", "b").b).payload, nul_text("Z-data A : settings.dat could not be saved"));
  EXPECT_EQ(up('I', definitions_image('d').b).payload, nul_text("Z-data I : dreprec.dat could not be saved"));
  EXPECT_NE(error_text().find(" Z-data A : settings.dat could not be saved"), std::string::npos);
  // The server table: the slot is taken in memory, the client hears that the file is not saved.
  std::filesystem::remove(chan.dir / "servrec.dat");
  std::filesystem::create_directories(chan.dir / "servrec.dat" / "x");
  EXPECT_EQ(up('C', server_image("NEWSRV", "Pw-New1", 17).b).payload,
            nul_text("Z-data C : servrec.dat could not be saved"));
  EXPECT_EQ(serverindex("NEWSRV"), 1);
  EXPECT_EQ(up('B', server_image("NEWSRV", "Pw-New2", 1).b).payload,
            nul_text("Z-data B : servrec.dat could not be saved"));
}

TEST_F(RecordUploadTest, ServerAddKeepsEveryFieldTheRegistryLeavesAlone) {
  Raw img = server_image("NEWSRV", "Pw-New1", 17);
  EXPECT_EQ(up('C', img.b).payload, nul_text("OK"));
  ASSERT_EQ(serverindex("NEWSRV"), 1);  // slot 0 holds SERVER1
  std::string disk = file("servrec.dat");
  ASSERT_EQ(disk.size(), 26288u);
  Raw got(848);
  got.b = disk.substr(848, 848);

  const double now = 46372.25;  // the fake clock
  Raw want = img;
  want.u8(0, 1);   // inuse
  want.u8(1, 0);   // perm
  want.u8(2, 0);   // temp
  want.u8(5, 0);   // badlogon
  blank_short(want, 249, 80);  // the password lives in the secret store
  want.f64(568, now);          // lastacc
  want.f64(576, now);          // d1, every save
  want.i32(600, 1);            // index = slot
  want.i32(604, 0);            // emailalert
  want.i32(608, 0);            // yellowalert
  for (int i = 1; i <= 3; ++i) want.i32(640 + 4 * static_cast<size_t>(i), 0);  // schedule counts
  EXPECT_EQ(got.b, want.b);
  EXPECT_EQ(record_secrets().get(secret_name("servrec.dat", 1, "con3")), "Pw-New1");
  EXPECT_TRUE(std::filesystem::is_directory(chan.dir / "NEWSRV"));

  // Added again under the same name (other letter case) with the mask: the old password stays.
  Raw again = server_image("newsrv", "XXXXXXXXXXXXXXXXXXXXXX", 0);
  again.shortstr(411, "Second");
  EXPECT_EQ(up('C', again.b).payload, nul_text("OK"));
  ASSERT_EQ(serverindex("NEWSRV"), 1);
  EXPECT_EQ(servarr().get(1).password(), "Pw-New1");
  EXPECT_EQ(servarr().get(1).desc, "Second");

  // A name that is no plain name is refused.
  EXPECT_EQ(up('C', server_image("../evil", "x", 0).b).payload, nul_text("OK"));
  EXPECT_EQ(serverindex("../evil"), -1);
  EXPECT_FALSE(exists("evil"));
  EXPECT_EQ(trace_text().find("Pw-New1"), std::string::npos);
}

TEST_F(RecordUploadTest, ServerUpdateAppliesToTheRecordsSlotAndKeepsTheMaskedPassword) {
  tservrec rec = servarr().get(0);
  rec.desc = "changed";
  rec.password() = std::string(kPasswordMask);
  EXPECT_EQ(up('B', rec.to_image().str()).payload, nul_text("OK"));
  EXPECT_EQ(servarr().get(0).desc, "changed");
  EXPECT_EQ(servarr().get(0).password(), kPassword);

  rec.index = 5;  // a slot that holds no server
  rec.desc = "nowhere";
  EXPECT_EQ(up('B', rec.to_image().str()).payload, nul_text("OK"));
  EXPECT_EQ(servarr().get(5).inuse, 0);
  EXPECT_EQ(servarr().get(0).desc, "changed");
  EXPECT_NE(error_text().find(" Z-data B refused : "), std::string::npos);
}


TEST_F(RecordUploadTest, LocalSettingsGoToTheirServersFolderOnlyForAServerInUse) {
  Raw img = local_settings_image(0);
  EXPECT_EQ(up('F', img.b).payload, nul_text("OK"));
  EXPECT_EQ(file("SERVER1/locsetrec.dat"), img.b);

  for (int32_t slot : {31, -1, 5}) {
    EXPECT_EQ(up('F', local_settings_image(slot).b).payload, nul_text("OK")) << slot;
  }
  EXPECT_FALSE(exists("locsetrec.dat"));
  EXPECT_EQ(file("SERVER1/locsetrec.dat"), img.b);
  std::string e = error_text();
  EXPECT_NE(e.find(" Z-data F refused : slot 31 out of range"), std::string::npos);
  EXPECT_NE(e.find(" Z-data F refused : slot -1 out of range"), std::string::npos);
  EXPECT_NE(e.find(" Z-data F refused : slot 5 holds no server"), std::string::npos);
}


TEST_F(RecordUploadTest, ReportDefinitionsBothKinds) {
  Raw daily = definitions_image('d'), cons = definitions_image('c');
  EXPECT_EQ(up('I', daily.b).payload, nul_text("OK"));
  EXPECT_EQ(up('k', cons.b).payload, nul_text("OK"));
  EXPECT_EQ(file("dreprec.dat"), daily.b);
  EXPECT_EQ(file("dreprecc.dat"), cons.b);
  EXPECT_EQ(dreprec().get()[1].name, "Def d0");
  EXPECT_EQ(dreprecc().get()[10].name, "Def c9");
}

TEST_F(RecordUploadTest, TargetsNotKeptHereAndBadFramesChangeNothing) {
  struct Case {
    char zcmd;
    size_t size;
    const char* record;
  } kept_elsewhere[] = {{'D', 8492, "vault record"},     {'E', 460, "backup-set record"},
                        {'G', 12524, "vault definitions"}, {'H', 160, "support record"},
                        {'J', 672, "attention check table"}};
  for (const auto& c : kept_elsewhere) {
    std::string rec(c.size, '\0');  // slot 0 where the record has a slot field
    EXPECT_EQ(up(c.zcmd, rec).payload, nul_text("OK")) << c.zcmd;
    EXPECT_NE(error_text().find(std::string(" Z-data ") + c.zcmd + " refused : the " + c.record +
                                " is not kept by this build"),
              std::string::npos)
        << c.zcmd;
  }
  EXPECT_EQ(up('Q', "whatever").payload, nul_text("OK"));  // no such target

  // A head that announces far more than the frame holds: no allocation, a bounded drain, "OK".
  tsockhead h;
  h.len = 6;
  h.clientvers = 99;
  std::string payload = "Z" + tzrec{'A', 2000000000}.to_bytes();
  EXPECT_EQ(client().send(h, payload).payload, nul_text("OK"));
  h.len = 3;  // too short for the upload head
  EXPECT_EQ(client().send(h, "Zab").payload, nul_text("OK"));

  // The customer portal sends no uploads.
  ClientReply r = up('A', settings_image("a", "b").b, 98);
  EXPECT_EQ(r.retcode(), 9994);
  EXPECT_EQ(r.text(), "6.3.0.1");
  EXPECT_FALSE(exists("settings.dat"));
  EXPECT_EQ(setrec().int_(core::tsetrec::kConsoleAlertSelection), 0);
}

TEST_F(RecordUploadTest, ARegisteredStoreTakesItsTarget) {
  std::string got;
  int got_slot = -2;
  register_upload_store('E', [&](const std::string&, const platform::RecordImage& rec, int slot) {
    got = rec.str();
    got_slot = slot;
    return UploadOutcome{true, {}};
  });
  std::string rec(460, 'e');
  rec[324] = 7;
  rec[325] = rec[326] = rec[327] = 0;
  EXPECT_EQ(up('E', rec).payload, nul_text("OK"));
  register_upload_store('E', nullptr);
  EXPECT_EQ(got, rec);
  EXPECT_EQ(got_slot, 7);
}

}  // namespace
}  // namespace qorv::core
