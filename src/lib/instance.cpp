#include "lib/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
constexpr std::string_view kFocusWithToken = "focus ";  // then the token and the line end
constexpr std::string_view kAliveRequest = "alive\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::size_t kMaxToken = 255;
constexpr std::size_t kMaxRequest = kFocusWithToken.size() + kMaxToken + 1;
constexpr std::size_t kMaxAnswer = 16;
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

// One line of at most `limit` bytes, line end included; empty on a time-out, an error, EOF
// or a longer line.
std::string read_line(int fd, std::size_t limit) {
  std::string line;
  char c = 0;
  while (line.size() < limit) {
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

// What a later start asks for; the token is already one the socket carries, or empty.
std::string request_for(const ClaimOptions& options, const std::string& token) {
  if (!options.focus) return std::string(kAliveRequest);
  if (token.empty()) return std::string(kFocusRequest);
  return std::string(kFocusWithToken) + token + "\n";
}

struct Request {
  bool focus = false;
  std::string token;
};

// A later start's request; nothing for a line this side does not know.
std::optional<Request> parse_request(std::string_view line) {
  if (line == kAliveRequest) return Request{};
  if (line == kFocusRequest) return Request{true, {}};
  if (!line.starts_with(kFocusWithToken) || !line.ends_with('\n')) return std::nullopt;
  line.remove_prefix(kFocusWithToken.size());
  line.remove_suffix(1);
  if (!is_carried_token(line)) return std::nullopt;
  return Request{true, std::string(line)};
}

// refused: the holder closed without answering, as one that does not know the request does.
enum class Asked { answered, holder_is_parent, refused, no_answer };

Asked ask_holder(const fs::path& path, const ClaimOptions& options, const std::string& token) {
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
  if (!send_all(fd.get(), request_for(options, token))) return Asked::no_answer;
  std::string answer;
  char c = 0;
  while (answer.size() < kMaxAnswer) {
    const ssize_t n = ::recv(fd.get(), &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // Closing with the request partly unread resets the connection instead of ending it.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return Asked::refused;
    if (n < 0) return Asked::no_answer;
    answer += c;
    if (c == '\n') break;
  }
  return answer == kAnswer ? Asked::answered : Asked::no_answer;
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

void Holder::serve(OnFocus on_focus) {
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
    const auto request = parse_request(read_line(conn.get(), kMaxRequest));
    if (!request) continue;
    // The answer goes first: the later start may end while the window is still being raised.
    (void)send_all(conn.get(), kAnswer);
    if (request->focus && on_focus_) on_focus_(request->token);
  }
}

std::string activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return is_carried_token(value) ? std::string(value) : std::string();
  }
  return {};
}

bool is_carried_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxToken) return false;
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

Result<Claim> claim(const fs::path& data_dir, const ClaimOptions& options, const Clock& clock) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail("Failed to create " + data_dir.string() + ": " + ec.message());
  (void)::chmod(data_dir.c_str(), 0700);

  const fs::path lock_path = data_dir / kLockFile;
  const fs::path socket_path = data_dir / kSocketFile;
  const auto deadline = clock.steady_now() + options.budget;
  std::string token = is_carried_token(options.activation_token) ? options.activation_token : std::string();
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
    const Asked asked = ask_holder(socket_path, options, token);
    if (asked == Asked::answered) return Claim{Outcome::handed_over, nullptr};
    // A program from before tokens were handed over closes on "focus TOKEN": ask it plainly.
    if (asked == Asked::refused && !token.empty()) {
      token.clear();
      continue;
    }
    if (clock.steady_now() >= deadline) return Claim{Outcome::unanswered, nullptr};
    clock.sleep_for(options.retry_every);
  }
}

}  // namespace vandrel::lib::instance
