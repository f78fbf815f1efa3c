#include "sync/queue_memory.hpp"

#include <sys/stat.h>

#include <mutex>
#include <utility>

namespace vandrel::sync {
namespace {

struct Entry {
  std::pair<dev_t, ino_t> file{};
  QueueMemory memory;
};

std::mutex memory_mutex;
std::map<std::string, Entry>& memories() {
  static std::map<std::string, Entry> all;
  return all;
}

}  // namespace

void with_queue_memory(const std::string& db_path, const std::function<void(QueueMemory&)>& f) {
  struct stat st {};
  const bool known = ::stat(db_path.c_str(), &st) == 0;
  std::lock_guard lock(memory_mutex);
  Entry& entry = memories()[db_path];
  if (known && entry.file != std::pair{st.st_dev, st.st_ino}) {
    entry.memory = {};
    entry.file = {st.st_dev, st.st_ino};
  }
  f(entry.memory);
}

}  // namespace vandrel::sync
