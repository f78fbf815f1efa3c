#include "lib/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/unique_fd.hpp"

namespace fs = std::filesystem;

namespace vandrel::lib::instance {
namespace {

constexpr std::string_view kFocusRequest = "focus\n";
constexpr std::string_view kAliveRequest = "alive\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::chrono::milliseconds kRequestWait{1000};

std::string system_error_text(int err) { return std::strerror(err); }

using Fd = UniqueFd;

void set_timeouts(int fd, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line of at most a few bytes, line end included; empty on a time-out, an error or EOF.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 16) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    line += c;
    if (c == '\n') return line;
  }
  return {};
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// The open lock file when this process got the lock; nothing when another holds it.
Result<std::optional<int>> try_lock(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail("Failed to open " + path.string() + ": " + system_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<int>();
    return fail("Failed to lock " + path.string() + ": " + system_error_text(errno));
  }
  return std::optional<int>(fd.release());
}

// Listens on the socket path; the lock is ours, so a file already there is left from a crash.
Result<int> listen_on(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return fail("the socket path is too long: " + path.string());
  (void)::unlink(path.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail("Failed to create a socket: " + system_error_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return fail("Failed to bind " + path.string() + ": " + system_error_text(errno));
  (void)::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 8) != 0) return fail("Failed to listen on " + path.string() + ": " + system_error_text(errno));
  return fd.release();
}

enum class Asked { answered, holder_is_parent, no_answer };

Asked ask_holder(const fs::path& path, const ClaimOptions& options) {
  auto addr = socket_address(path);
  if (!addr) return Asked::no_answer;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Asked::no_answer;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return Asked::no_answer;
  // The program that restarts itself starts its new image and ends right after: the new image
  // must wait for the lock rather than hand over to a program that is about to end.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getppid())
    return Asked::holder_is_parent;
  set_timeouts(fd.get(), options.answer_wait);
  if (!send_all(fd.get(), options.focus ? kFocusRequest : kAliveRequest)) return Asked::no_answer;
  return read_line(fd.get()) == kAnswer ? Asked::answered : Asked::no_answer;
}

}  // namespace

Holder::Holder(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

Holder::~Holder() {
  if (thread_.joinable()) {
    (void)::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    (void)::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Holder::serve(std::function<void()> on_focus) {
  if (listen_fd_ < 0 || thread_.joinable()) return;
  on_focus_ = std::move(on_focus);
  thread_ = std::thread([this] { answer_all(); });
}

void Holder::answer_all() {
  while (true) {
    const int accepted = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    Fd conn(accepted);
    set_timeouts(conn.get(), kRequestWait);
    const std::string request = read_line(conn.get());
    if (request != kFocusRequest && request != kAliveRequest) continue;
    // The answer goes first: the later start may end while the window is still being raised.
    (void)send_all(conn.get(), kAnswer);
    if (request == kFocusRequest && on_focus_) on_focus_();
  }
}

Result<Claim> claim(const fs::path& data_dir, const ClaimOptions& options, const Clock& clock) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail("Failed to create " + data_dir.string() + ": " + ec.message());
  (void)::chmod(data_dir.c_str(), 0700);

  const fs::path lock_path = data_dir / kLockFile;
  const fs::path socket_path = data_dir / kSocketFile;
  const auto deadline = clock.steady_now() + options.budget;
  while (true) {
    auto locked = try_lock(lock_path);
    if (!locked) return fail(locked.error());
    if (*locked) {
      int listen_fd = -1;
      if (auto listening = listen_on(socket_path); listening) {
        listen_fd = *listening;
      } else {
        log::warn(log::kLib, "Later starts cannot hand over to this one: {}", listening.error());
      }
      return Claim{Outcome::first, std::make_unique<Holder>(**locked, listen_fd, socket_path)};
    }
    if (ask_holder(socket_path, options) == Asked::answered) return Claim{Outcome::handed_over, nullptr};
    if (clock.steady_now() >= deadline) return Claim{Outcome::unanswered, nullptr};
    clock.sleep_for(options.retry_every);
  }
}

}  // namespace vandrel::lib::instance
