#pragma once
// How a window's application is named in every session: the Name of the installed desktop
// entry that belongs to its class or app id, else the id itself, else the process name.
#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace vandrel::platform {

// The Name of the installed desktop entry that belongs to a window class or Wayland app id
// (its StartupWMClass, or its file name without ".desktop", compared case-insensitively).
// Answers are cached per class, so the entries are scanned once per class.
class DesktopEntryNames {
 public:
  std::optional<std::string> name_for_class(const std::string& wm_class);

 private:
  std::unordered_map<std::string, std::optional<std::string>> cache_;
};

// The short name the kernel keeps for a process (/proc/PID/comm); none for pid 0 or a gone one.
std::optional<std::string> process_name(pid_t pid);

// The entry's Name for a non-empty class, else the class, else the process name of pid.
std::optional<std::string> app_name(DesktopEntryNames& entries, const std::string& wm_class, pid_t pid);

// Bytes as UTF-8, invalid sequences replaced.
std::string valid_utf8(std::string_view bytes);

}  // namespace vandrel::platform
