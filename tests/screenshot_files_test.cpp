#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/process.hpp"
#include "screenshot/screenshot.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::screenshot {
namespace {

namespace fs = std::filesystem;

// A pipe whose write end children inherit; wait() returns once every holder has closed it.
class ChildrenDone {
 public:
  ChildrenDone() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    if (fds_[0] >= 0) fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
  }
  ~ChildrenDone() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  ChildrenDone(const ChildrenDone&) = delete;
  ChildrenDone& operator=(const ChildrenDone&) = delete;

  bool wait() {
    if (fds_[0] < 0) return false;
    close(fds_[1]);
    fds_[1] = -1;
    char buf[64];
    for (;;) {
      const ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n == 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

class ScreenshotFiles : public ::testing::Test {
 protected:

  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Waits for a file to appear with content (the child writes it), up to a deadline.
  std::string wait_for_file(const fs::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string s = read(p);
      if (!s.empty() && s.back() == '\n') return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  testing::TempDir tmp_{"vandrel-shot"};
  const fs::path dir = tmp_.path();
};

TEST_F(ScreenshotFiles, QueuedFilesGetFreshUuidNamesAndPrivateModes) {
  const std::vector<std::uint8_t> png = {1, 2, 3, 4, 5};
  auto a = save_to_temp(dir / "data", png);
  auto b = save_to_temp(dir / "data", png);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png");
  for (const auto& p : {*a, *b}) {
    EXPECT_EQ(p.parent_path(), dir / "data" / "screenshots");
    EXPECT_TRUE(std::regex_match(p.filename().string(), uuid)) << p;
    EXPECT_EQ(read(p), std::string("\1\2\3\4\5"));
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(ScreenshotFiles, QueuedFileErrors) {
  std::ofstream(dir / "screenshots") << "in the way";
  auto r = save_to_temp(dir, std::vector<std::uint8_t>{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), std::make_error_code(std::errc::not_a_directory).message());

  // A folder nothing can be created in, even by root.
  fs::remove(dir / "screenshots");
  fs::create_directory_symlink("/proc/self", dir / "screenshots");
  r = save_to_temp(dir, std::vector<std::uint8_t>{1});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Failed to write temp screenshot: ")) << r.error();
  EXPECT_GT(r.error().text().size(), std::string("Failed to write temp screenshot: ").size());
}

TEST_F(ScreenshotFiles, NoticeStartsOneNotifierWithTitleAndMessageWhenSwitchedOn) {
  const fs::path off = dir / "off", on = dir / "on";
  const std::string record = "printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" >> ";
  AppState state(dir / "vandrel.db");
  {
    // Every child either call starts inherits the pipe's write end, so end of file on the
    // read end means all of them have exited, whatever the order they ran in.
    ChildrenDone done;
    state.settings.notify_on_screenshot = false;
    notify_capture(state, script("off-notifier", record + "'" + off.string() + "'").string());
    state.settings.notify_on_screenshot = true;
    notify_capture(state, script("on-notifier", record + "'" + on.string() + "'").string());
    ASSERT_TRUE(done.wait());
  }
  EXPECT_EQ(read(on), "2|Screenshot captured|Vandrel just captured a screenshot of your workspace.\n");
  EXPECT_FALSE(fs::exists(off));
}

// The children of this process as the kernel lists them, zombies included until reaped.
std::set<pid_t> children_of_this_process() {
  std::set<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) out.insert(pid);
  }
  return out;
}

TEST_F(ScreenshotFiles, NoticeWithANotifierThatCannotStartLogsNothingAndLeavesNoChild) {
  AppState state(dir / "vandrel.db");
  ASSERT_TRUE(state.settings.notify_on_screenshot.load());
  const std::set<pid_t> before = children_of_this_process();
  testing::LogCapture logs("trace");
  notify_capture(state, (dir / "no-such-program").string());
  EXPECT_TRUE(logs.all().empty()) << logs.joined();
  // Read at once: a child that was forked and failed to run would still be listed here.
  for (pid_t pid : children_of_this_process()) EXPECT_TRUE(before.contains(pid)) << "new child " << pid;
}

bool process_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A zombie keeps its /proc entry until it is reaped.
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(ScreenshotFiles, DetachedChildIsReapedNotLeftAZombie) {
  const fs::path out = dir / "pid";
  const fs::path child = script("child", "echo $$ > '" + out.string() + "'");
  ASSERT_TRUE(platform::spawn_detached(child.string(), {}));
  const std::string pid_text = wait_for_file(out);
  ASSERT_FALSE(pid_text.empty());
  EXPECT_TRUE(process_gone(std::stoi(pid_text)));
}

TEST_F(ScreenshotFiles, DroppedChildHandleIsReapedToo) {
  const fs::path out = dir / "pid";
  const fs::path child = script("child", "echo $$ > '" + out.string() + "'");
  pid_t pid = -1;
  {
    auto c = platform::spawn(child.string(), {});
    ASSERT_TRUE(c) << c.error();
    pid = c->pid();
  }
  ASSERT_FALSE(wait_for_file(out).empty());
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ScreenshotFiles, WaitReportsExitCodesAndSignals) {
  struct Case {
    const char* body;
    bool exited;
    int code;
    int signal;
  } cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 1", true, 1, 0},
      {"exit 42", true, 42, 0},
      {"kill -9 $$", false, -1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto child = platform::spawn(script("s", c.body).string(), {}, platform::ChildStdio::null);
    ASSERT_TRUE(child) << child.error();
    auto st = child->wait();
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->exited, c.exited);
    EXPECT_EQ(st->code, c.code);
    EXPECT_EQ(st->signal, c.signal);
    EXPECT_EQ(st->success(), c.exited && c.code == 0);
  }
}

TEST_F(ScreenshotFiles, ArgumentsReachTheChildUnchangedWithoutAShell) {
  const fs::path out = dir / "args";
  const fs::path child = script("child", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out.string() +
                                             "'; echo >> '" + out.string() + "'");
  auto c = platform::spawn(child.string(), {"a b", "$HOME", "\"q\"", "; rm -rf x", ""});
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->wait());
  EXPECT_EQ(read(out), "[a b][$HOME][\"q\"][; rm -rf x][]\n");
}

TEST_F(ScreenshotFiles, MissingProgramFailsToSpawn) {
  auto c = platform::spawn((dir / "missing").string(), {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace vandrel::screenshot
