#pragma once
// One running program per data folder. The first start holds an advisory lock on a file in
// the data folder for the life of its process (the kernel drops it on any end, a crash
// included) and answers later starts on a unix socket beside it. A later start asks the
// holder to bring its window forward, or only checks that it is alive, and then ends.
//
// The socket speaks one line each way. A start asks "focus", "focus TOKEN" (with the activation
// token its launcher gave it, so the desktop lets the running window come forward) or
// "alive"; the holder answers "ok".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "core/time.hpp"

namespace vandrel::lib::instance {

inline constexpr const char* kLockFile = "instance.lock";
inline constexpr const char* kSocketFile = "instance.sock";

// The lock and the socket of the first start. Destroying it stops answering and releases both.
class Holder {
 public:
  Holder(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Starts answering later starts on a thread of its own; `on_focus` runs there for each start
  // that asks for the window, with that start's activation token (empty when it had none).
  // Until this is called, later starts wait in the socket's backlog.
  using OnFocus = std::function<void(const std::string& activation_token)>;
  void serve(OnFocus on_focus);

 private:
  void answer_all();
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  OnFocus on_focus_;
  std::thread thread_;
};

struct ClaimOptions {
  bool focus = true;  // false: the running program is only asked whether it is alive
  std::string activation_token;  // handed to the running program with a focus request
  std::chrono::milliseconds budget{5000};       // for the whole hand-over, retries included
  std::chrono::milliseconds retry_every{100};   // between attempts
  std::chrono::milliseconds answer_wait{2000};  // for the holder's answer on one attempt
};

enum class Outcome {
  first,        // this process holds the lock: start the program
  handed_over,  // the running program answered: end this start
  unanswered,   // the lock stayed taken but nobody answered within the budget: end this start
};

struct Claim {
  Outcome outcome = Outcome::first;
  std::unique_ptr<Holder> holder;  // set for Outcome::first
};

// The token a launcher hands this start: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; empty
// when neither is set or the value is not one the socket carries.
std::string activation_token_from_environment();

// Activation tokens the socket carries: 1 to 255 printable ASCII characters without spaces.
bool is_carried_token(std::string_view token);

// Creates the data folder (0700) if needed, then takes the lock or hands over. A start whose
// parent holds the lock (a restart of that program) waits for the lock instead of handing
// over. An error when the lock file cannot be opened or locked at all. The budget and the waits
// between attempts run on clock.
Result<Claim> claim(const std::filesystem::path& data_dir, const ClaimOptions& options = {},
                    const Clock& clock = system_clock());

}  // namespace vandrel::lib::instance
