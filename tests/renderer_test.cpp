#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "platform/renderer.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;

// A scratch folder, the variable as the test left it, and the log records at info level.
class RendererChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv(kDisableDmabufVariable)) saved_ = v;
    ::unsetenv(kDisableDmabufVariable);
    dir_ = fs::temp_directory_path() / ("renderer-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log::init("info", "never");
    log::set_sink([this](std::string_view r) { records_.emplace_back(r); });
  }
  void TearDown() override {
    log::set_sink({});
    log::init(nullptr, "never");
    fs::remove_all(dir_);
    if (saved_) ::setenv(kDisableDmabufVariable, saved_->c_str(), 1);
    else ::unsetenv(kDisableDmabufVariable);
  }
  fs::path file(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "";
    return p;
  }
  std::optional<std::string> variable() const {
    const char* v = std::getenv(kDisableDmabufVariable);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::string only_record() const {
    EXPECT_EQ(records_.size(), 1u);
    return records_.empty() ? "" : records_.front();
  }

  fs::path dir_;
  std::optional<std::string> saved_;
  std::vector<std::string> records_;
};

TEST_F(RendererChoiceTest, NoNodeThatOpensDisablesDmabufAndSaysSo) {
  fs::create_directories(dir_ / "renderD129");  // a folder cannot be opened for writing
  const std::vector<fs::path> cases[] = {{}, {dir_ / "renderD128"}, {dir_ / "renderD128", dir_ / "renderD129"}};
  for (const auto& nodes : cases) {
    ::unsetenv(kDisableDmabufVariable);
    records_.clear();
    EXPECT_EQ(choose_webkit_renderer(nodes), RendererChoice::dmabuf_disabled) << nodes.size();
    EXPECT_EQ(variable(), "1");
    const std::string record = only_record();
    EXPECT_NE(record.find("INFO"), std::string::npos) << record;
    EXPECT_NE(record.find("WEBKIT_DISABLE_DMABUF_RENDERER=1"), std::string::npos) << record;
  }
}

TEST_F(RendererChoiceTest, ANodeThatOpensKeepsWebKitsDefault) {
  const std::vector<fs::path> nodes{dir_ / "renderD128", file("renderD129")};
  EXPECT_EQ(choose_webkit_renderer(nodes), RendererChoice::dmabuf);
  EXPECT_EQ(variable(), std::nullopt);
  EXPECT_NE(only_record().find("DMA-BUF"), std::string::npos);
}

TEST_F(RendererChoiceTest, TheUsersValueStandsWhateverTheNodes) {
  for (const char* value : {"0", "1", ""}) {
    for (const std::vector<fs::path>& nodes : {std::vector<fs::path>{}, std::vector<fs::path>{file("renderD128")}}) {
      ::setenv(kDisableDmabufVariable, value, 1);
      records_.clear();
      EXPECT_EQ(choose_webkit_renderer(nodes), RendererChoice::user_set) << value;
      EXPECT_EQ(variable(), value);
      EXPECT_NE(only_record().find("set by the user"), std::string::npos);
    }
  }
}

TEST_F(RendererChoiceTest, RenderNodesListsOnlyRenderNodesInOrder) {
  const fs::path dri = dir_ / "dri";
  fs::create_directories(dri);
  for (const char* name : {"renderD129", "card0", "renderD128", "by-path"}) std::ofstream(dri / name) << "";
  EXPECT_EQ(render_nodes(dri), (std::vector<fs::path>{dri / "renderD128", dri / "renderD129"}));
  EXPECT_TRUE(render_nodes(dir_ / "missing").empty());
}

}  // namespace
}  // namespace vandrel::platform
