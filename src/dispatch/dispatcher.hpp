#pragma once
// Routes the page's named commands. Each command group contributes rows; the dispatcher
// decodes arguments by the table and runs sync bodies on the main thread, async ones as tasks.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <variant>
#include <optional>
#include <cstdint>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::dispatch {

// One-shot answer to a page call. Thread-safe: the shell delivers it on the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string error_text) = 0;
};

struct Call {
  std::string name;
  json args;
  std::shared_ptr<Responder> responder;
};

enum class Mode { sync, async };

enum class ArgType { text, optional_text, flag, unsigned_int, signed_int, any };

struct ArgSpec {
  std::string key;
  ArgType type;
};

// Decoded arguments of one call, looked up by key. Accessors assume the row declared the key
// with that type (the dispatcher has already refused anything else).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, json>;
  void put(std::string key, Value v) { values_.emplace_back(std::move(key), std::move(v)); }
  const std::string& text(std::string_view key) const { return std::get<std::string>(find(key)); }
  std::optional<std::string> opt_text(std::string_view key) const {
    const Value& v = find(key);
    if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
    return std::nullopt;
  }
  bool flag(std::string_view key) const { return std::get<bool>(find(key)); }
  std::uint64_t u64(std::string_view key) const { return std::get<std::uint64_t>(find(key)); }
  std::int64_t i64(std::string_view key) const { return std::get<std::int64_t>(find(key)); }
  const json& value(std::string_view key) const { return std::get<json>(find(key)); }

 private:
  const Value& find(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return v;
    static const Value none;
    return none;
  }
  std::vector<std::pair<std::string, Value>> values_;
};

// What a body gets: the injected state and app (when its row asks for them) and the arguments.
struct Context {
  std::shared_ptr<AppState> state;
  shell::AppHandle* app = nullptr;
  Args args;
};

// A body answers the JSON text of its value, or its error text.
using Body = std::function<Result<std::string>(Context&)>;

struct Row {
  std::string name;
  Mode mode;
  bool needs_app = false;
  bool needs_state = false;
  std::vector<ArgSpec> args;
  Body body;
};

// JSON text of a body's value.
inline std::string answer(const json& v) { return dump_for_page(v); }
inline std::string answer(const ordered_json& v) { return dump_for_page(v); }
inline Result<std::string> answer_result(Result<json> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return answer(*r);
}

}  // namespace vandrel::dispatch

namespace vandrel::dispatch {

// The table-driven dispatcher the shell calls with each page command on the main thread.
class Dispatcher {
 public:
  Dispatcher(std::vector<Row> rows, shell::AppHandle& app);
  // True when the name is one of ours (the call is then answered, now or by its task);
  // false leaves the call untouched for the shell's "no such command" error.
  bool dispatch(Call& call);

 private:
  std::vector<Row> rows_;
  shell::AppHandle& app_;
};

// Every command row of the program.
std::vector<Row> all_rows();

}  // namespace vandrel::dispatch
