#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "platform/renderer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;

// A scratch folder, the variables unset and put back as the test found them, and the log records
// at info level.
class RendererChoiceTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {kDisableDmabufVariable, kGdkGlVariable, kEglVendorDirsVariable,
                                                kEglVendorFilesVariable};
  void SetUp() override {
    for (const char* name : kVariables) {
      saved_.push_back(variable(name));
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kVariables[i]);
    }
  }
  fs::path file(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "";
    return p;
  }
  static std::optional<std::string> variable(const char* name = kDisableDmabufVariable) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::string only_record() const {
    const auto records = logs.all();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? "" : records.front();
  }

  testing::TempDir tmp_{"vandrel-renderer"};
  const fs::path dir_ = tmp_.path();
  std::vector<std::optional<std::string>> saved_;
  testing::LogCapture logs{"info"};
};

TEST_F(RendererChoiceTest, NoNodeThatOpensDisablesDmabufAndSaysSo) {
  fs::create_directories(dir_ / "renderD129");  // a folder cannot be opened for writing
  const std::vector<fs::path> cases[] = {{}, {dir_ / "renderD128"}, {dir_ / "renderD128", dir_ / "renderD129"}};
  for (const auto& nodes : cases) {
    ::unsetenv(kDisableDmabufVariable);
    logs.clear();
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
      logs.clear();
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

TEST_F(RendererChoiceTest, WebKitReadsAnyValueButZeroAsRendererOff) {
  EXPECT_FALSE(dmabuf_renderer_disabled());
  for (const auto& [value, off] : {std::pair{"0", false}, {"1", true}, {"", true}, {"false", true}, {"00", true}}) {
    ::setenv(kDisableDmabufVariable, value, 1);
    EXPECT_EQ(dmabuf_renderer_disabled(), off) << '"' << value << '"';
  }
}

class KeepGlOutTest : public RendererChoiceTest {
 protected:
  static bool egl_driver_loaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("libEGL_") != std::string::npos || line.find("_dri.so") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(KeepGlOutTest, WithTheRendererOnNothingChanges) {
  const GlChoice choice = keep_gl_out_of_this_process(false);
  EXPECT_FALSE(choice.gdk_gl_off);
  EXPECT_FALSE(choice.egl_off);
  for (const char* name : kVariables) EXPECT_EQ(variable(name), std::nullopt) << name;
  EXPECT_TRUE(logs.all().empty());
}

// The user's variables decide; a user who names EGL drivers gets them, so the driver list is never
// read here.
TEST_F(KeepGlOutTest, TheUsersVariablesStand) {
  for (const char* egl : {kEglVendorDirsVariable, kEglVendorFilesVariable}) {
    ::setenv(kGdkGlVariable, "gles", 1);
    ::setenv(egl, "/usr/share/glvnd/egl_vendor.d", 1);
    logs.clear();
    const GlChoice choice = keep_gl_out_of_this_process(true);
    EXPECT_FALSE(choice.gdk_gl_off);
    EXPECT_FALSE(choice.egl_off);
    EXPECT_EQ(variable(kGdkGlVariable), "gles");
    EXPECT_EQ(variable(egl), "/usr/share/glvnd/egl_vendor.d");
    EXPECT_NE(only_record().find("GDK's GL as set by the user, EGL as set by the user"), std::string::npos);
    ::unsetenv(egl);
  }
  EXPECT_FALSE(egl_driver_loaded());
}

// Off: GDK is told, and EGL is left without drivers for good, even once the variable is gone and
// EGL is asked again; the driver-list variable does not stay for WebKit's processes to inherit.
TEST_F(KeepGlOutTest, OffLeavesGdkToldAndEglWithoutDrivers) {
  const GlChoice choice = keep_gl_out_of_this_process(true);
  EXPECT_TRUE(choice.gdk_gl_off);
  EXPECT_TRUE(choice.egl_off);
  EXPECT_EQ(variable(kGdkGlVariable), "disable");
  EXPECT_EQ(variable(kEglVendorDirsVariable), std::nullopt);
  EXPECT_NE(only_record().find("GDK's GL off, no EGL drivers in this process"), std::string::npos);
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW);
  ASSERT_NE(egl, nullptr);
  using GetDisplay = void* (*)(void*);
  using Initialize = unsigned (*)(void*, int*, int*);
  auto get_display = reinterpret_cast<GetDisplay>(::dlsym(egl, "eglGetDisplay"));
  auto initialize = reinterpret_cast<Initialize>(::dlsym(egl, "eglInitialize"));
  ASSERT_TRUE(get_display && initialize);
  void* display = get_display(nullptr);
  int major = 0, minor = 0;
  EXPECT_FALSE(display != nullptr && initialize(display, &major, &minor));
  EXPECT_FALSE(egl_driver_loaded());
}

}  // namespace
}  // namespace vandrel::platform
