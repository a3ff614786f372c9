// The attention commands through the command server: P/K hands the id and F6 to the attention
// items and audits it; Q/F and Q/G send their rows; X/Z/D the check table or "OK" without one.
#include <gtest/gtest.h>

#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/protocol/command_server_test_env.h"
#include "core/text/row_text.h"

namespace qorv::core {
namespace {

using testenv::nul_text;

class FakeAttention : public ConsoleEntry {
 public:
  std::vector<std::string> attention_overview() override { return {row_line({"a", "active"}), row_line({"b"})}; }
  std::vector<std::string> attention_log() override { return {row_line({"log"})}; }
  void attention_acknowledge(const std::string& id, const std::string& user) override {
    acks.push_back(id + "/" + user);
  }
  std::string attention_table_image() override { return image; }
  std::vector<std::string> acks;
  std::string image;
};

class AttentionCommands : public testenv::ServerTest {
 protected:
  AttentionCommands() : saved_(entries()) { entries().console = &fake; }
  ~AttentionCommands() override { entries() = saved_; }
  SubsystemEntries saved_;
  FakeAttention fake;
};

TEST_F(AttentionCommands, AcknowledgeOverviewLogAndTable) {
  EXPECT_EQ(ask("P", "", "K", "A1B45").payload, nul_text("OK"));
  EXPECT_EQ(fake.acks, std::vector<std::string>{"A1B45/ADMIN"});
  bool audited = false;
  for (const std::string& l : audit_lines())
    audited = audited || l.find("Attention acknowledged A1B45") != std::string::npos;
  EXPECT_TRUE(audited);

  EXPECT_EQ(ask("Q", "", "F").payload, row_line({"a", "active"}) + row_line({"b"}));
  EXPECT_EQ(ask("Q", "", "g").payload, row_line({"log"}));

  EXPECT_EQ(ask("X", "", "Z", "D").payload, nul_text("OK"));  // attention not prepared
  fake.image = std::string(672, '\x01');
  EXPECT_EQ(ask("X", "", "Z", "d").payload, fake.image);
}

}  // namespace
}  // namespace qorv::core
