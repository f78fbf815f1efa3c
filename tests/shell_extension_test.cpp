// The choices about the Shell extension that need no shell: the form for a version, the
// warning for a state, and the note of the forms enabled once.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/foreground_bus.hpp"
#include "platform/gnome/shell_extension.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(ShellExtension, EachShellVersionGetsTheFormItLoads) {
  const struct {
    const char* version;
    std::optional<int> major;
    const char* uuid;
  } cases[] = {
      {"43.9", 43, kShellExtensionUuid},        {"44.10", 44, kShellExtensionUuid},
      {"45.0", 45, kShellExtensionModuleUuid},  {"46.alpha", 46, kShellExtensionModuleUuid},
      {"48.7", 48, kShellExtensionModuleUuid},  {"50.rc", 50, kShellExtensionModuleUuid},
      {"3.38.4", 3, kShellExtensionUuid},       {"51", 51, kShellExtensionModuleUuid},
      {"", std::nullopt, nullptr},              {"forty.one", std::nullopt, nullptr},
      {"48beta", std::nullopt, nullptr},        {"123456.0", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const auto major = shell_major_version(c.version);
    EXPECT_EQ(major, c.major);
    if (major) {
      EXPECT_EQ(shell_extension_for(*major), c.uuid);
    }
  }
}

TEST(ShellExtension, OnlyTheErrorAndOutOfDateStatesReadAsNotLoaded) {
  struct Case {
    int major;
    int state;
    const char* error;
    std::optional<std::string> said;
  };
  const std::vector<Case> cases = {
      {48, 4, "", "GNOME Shell 48 did not load the Vandrel extension: OUT OF DATE"},
      {43, 4, "ignored", "GNOME Shell 43 did not load the Vandrel extension: OUT OF DATE"},
      {50, 3, "SyntaxError: unexpected token",
       "GNOME Shell 50 did not load the Vandrel extension: ERROR: SyntaxError: unexpected token"},
      {45, 3, "", "GNOME Shell 45 did not load the Vandrel extension: ERROR"},
      {48, 1, "", std::nullopt},  // enabled
      {48, 2, "", std::nullopt},  // disabled
      {48, 6, "", std::nullopt},  // initialized, not enabled yet
      {48, 8, "", std::nullopt},  // being enabled
      {48, 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(load_failure(c.major, {c.state, c.error}), c.said);
  }
}

TEST(ShellExtension, AnExtensionOnTheUsersListCountsAsEnabledBeforeItIsLoaded) {
  struct Case {
    int state;
    std::optional<bool> listed;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {1, std::nullopt, true},  {8, std::nullopt, true},   {2, std::nullopt, false},
      {6, std::nullopt, false}, {7, std::nullopt, false},  {6, true, true},
      {1, true, true},          {2, false, false},         {6, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(counts_as_enabled({c.state, "", c.listed}), c.enabled);
  }
}

class EnabledNote : public ::testing::Test {
 protected:
  std::string text() const {
    std::ifstream in(note_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& s) const { std::ofstream(note_) << s; }
  testing::TempDir dir_{"vandrel-shell-note"};
  fs::path note_ = dir_.path() / "data" / "gnome-shell-extension-enabled";
};

TEST_F(EnabledNote, NamesEachFormEnabledAndKeepsTheOthers) {
  EXPECT_FALSE(noted_as_enabled(note_, kShellExtensionUuid));
  EXPECT_FALSE(noted_as_enabled(note_, kShellExtensionModuleUuid));
  ASSERT_TRUE(note_as_enabled(note_, kShellExtensionModuleUuid));
  EXPECT_TRUE(noted_as_enabled(note_, kShellExtensionModuleUuid));
  EXPECT_FALSE(noted_as_enabled(note_, kShellExtensionUuid));
  ASSERT_TRUE(note_as_enabled(note_, kShellExtensionUuid));
  ASSERT_TRUE(note_as_enabled(note_, kShellExtensionUuid));
  EXPECT_EQ(text(), std::string(kShellExtensionModuleUuid) + "\n" + kShellExtensionUuid + "\n");
}

TEST_F(EnabledNote, AnOlderNoteMeansTheFormFor43And44) {
  fs::create_directories(note_.parent_path());
  for (const std::string& old : {std::string(kShellExtensionUuid) + "\n", std::string()}) {
    SCOPED_TRACE(old);
    write(old);
    EXPECT_TRUE(noted_as_enabled(note_, kShellExtensionUuid));
    EXPECT_FALSE(noted_as_enabled(note_, kShellExtensionModuleUuid));
    ASSERT_TRUE(note_as_enabled(note_, kShellExtensionModuleUuid));
    EXPECT_EQ(text(), std::string(kShellExtensionUuid) + "\n" + kShellExtensionModuleUuid + "\n");
  }
}

TEST_F(EnabledNote, ANoteThatCannotBeWrittenIsAnError) {
  EXPECT_FALSE(note_as_enabled({}, kShellExtensionUuid));
  fs::create_directories(note_);  // a folder where the file should be
  EXPECT_FALSE(note_as_enabled(note_, kShellExtensionModuleUuid));
}

// The extension spells the window-in-front interface in its own JavaScript; what the GNOME
// backend calls must be what each form exports.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const auto start = text.find(from);
  if (start == std::string::npos) return {};
  const auto end = text.find(to, start + from.size());
  return end == std::string::npos ? std::string() : text.substr(start + from.size(), end - start - from.size());
}

// The out signature of the interface's Get, as GDBus reads the description; empty when absent.
std::string get_reply_of(const std::string& xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  if (node == nullptr) return {};
  std::string signature;
  if (GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(node, kForegroundInterface))
    if (GDBusMethodInfo* get = g_dbus_interface_info_lookup_method(iface, kForegroundGet)) {
      signature = "(";
      for (GDBusArgInfo** arg = get->out_args; arg != nullptr && *arg != nullptr; ++arg) signature += (*arg)->signature;
      signature += ")";
    }
  g_dbus_node_info_unref(node);
  return signature;
}

TEST(ShellExtension, EachFormExportsTheForegroundInterfaceTheBackendCalls) {
  ASSERT_EQ(get_reply_of(kForegroundIntrospection), kForegroundGetReply);
  for (const char* uuid : {kShellExtensionUuid, kShellExtensionModuleUuid}) {
    const std::string script = read_text(fs::path(VANDREL_SHELL_EXTENSION_DIR) / uuid / "extension.js");
    ASSERT_FALSE(script.empty()) << uuid;
    EXPECT_EQ(between(script, "const OBJECT_PATH = '", "'"), kForegroundPath) << uuid;
    EXPECT_EQ(get_reply_of(between(script, "const INTERFACE = `", "`")), kForegroundGetReply) << uuid;
  }
}

}  // namespace
}  // namespace vandrel::platform
