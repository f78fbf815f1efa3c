#include "dispatch/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

namespace vandrel::dispatch {
namespace {

constexpr std::size_t kShortestName = 6;
constexpr std::size_t kLongestName = 35;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string_view expected_of(ArgType t) {
  switch (t) {
    case ArgType::text:
    case ArgType::optional_text: return "a string";
    case ArgType::flag: return "a boolean";
    case ArgType::unsigned_int: return "u64";
    case ArgType::signed_int: return "i64";
    case ArgType::any: return "any valid JSON value";
  }
  return "a value";
}

// One argument by the decoding rules; the error is the reason part of the shell's message.
Result<Args::Value> decode_one(const json& obj, const ArgSpec& spec, std::string_view command) {
  const auto it = obj.is_object() ? obj.find(spec.key) : obj.end();
  const bool present = obj.is_object() && it != obj.end();
  if (spec.type == ArgType::optional_text) {
    if (!present || it->is_null()) return Args::Value{};
    if (it->is_string()) return Args::Value{it->get<std::string>()};
    return fail(fmt::format("invalid type: {}, expected {}", describe(*it), expected_of(spec.type)));
  }
  if (!present) return fail(fmt::format("command {} missing required key {}", command, spec.key));
  const json& v = *it;
  switch (spec.type) {
    case ArgType::text:
      if (v.is_string()) return Args::Value{v.get<std::string>()};
      break;
    case ArgType::flag:
      if (v.is_boolean()) return Args::Value{v.get<bool>()};
      break;
    case ArgType::unsigned_int:
      if (v.is_number_unsigned()) return Args::Value{v.get<std::uint64_t>()};
      if (v.is_number_integer()) return fail(fmt::format("invalid value: {}, expected u64", describe(v)));
      break;
    case ArgType::signed_int:
      if (v.is_number_integer() && !v.is_number_unsigned()) return Args::Value{v.get<std::int64_t>()};
      if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Args::Value{static_cast<std::int64_t>(u)};
        return fail(fmt::format("invalid value: {}, expected i64", describe(v)));
      }
      break;
    case ArgType::any:
      return Args::Value{v};
    case ArgType::optional_text:
      break;
  }
  return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected_of(spec.type)));
}

Result<Context> decode(const Row& row, const json& args, shell::AppHandle& app) {
  Context ctx;
  // Injected arguments come first: app, then state.
  if (row.needs_app) ctx.app = &app;
  if (row.needs_state) {
    ctx.state = app.state();
    if (!ctx.state) return fail(fmt::format("state not managed for field `state` on command `{}`", row.name));
  }
  for (const auto& spec : row.args) {
    auto v = decode_one(args, spec, row.name);
    if (!v) return fail(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, row.name, v.error()));
    ctx.args.put(spec.key, std::move(*v));
  }
  return ctx;
}

Result<std::string> run_body(const Row& row, Context& ctx) {
  try {
    return row.body(ctx);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("command failed");
  }
}

void execute(const Row& row, const json& args, shell::AppHandle& app, Responder& responder) {
  auto ctx = decode(row, args, app);
  if (!ctx) {
    responder.reject(std::move(ctx.error().text()));
    return;
  }
  auto result = run_body(row, *ctx);
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result.error().text()));
  }
}

}  // namespace

Dispatcher::Dispatcher(std::vector<Row> rows, shell::AppHandle& app) : rows_(std::move(rows)), app_(app) {}

bool Dispatcher::dispatch(Call& call) {
  const std::string_view name = call.name;
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  const Row* row = nullptr;
  for (const auto& r : rows_) {
    if (r.name.size() == name.size() && r.name == name) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) return false;
  if (row->mode == Mode::sync) {
    execute(*row, call.args, app_, *call.responder);
    return true;
  }
  // Rows live as long as the dispatcher, which lives as long as the window.
  app_.runtime().spawn_blocking([row, args = std::move(call.args), responder = call.responder, &app = app_] {
    execute(*row, args, app, *responder);
  });
  return true;
}

}  // namespace vandrel::dispatch
