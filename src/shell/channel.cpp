// The page's command channel: postMessage({cmd, args}) on the "vandrel" handler returns a
// Promise that the reply settles, with the answer's JSON text or with an error text.
#include <jsc/jsc.h>

#include <algorithm>
#include <optional>

#include "core/log.hpp"
#include "shell/gtk_app.hpp"

namespace vandrel::shell {
namespace {

constexpr const char* kHandlerName = "vandrel";

// One page call's reply. Answered once, always on the main thread; a responder dropped
// without an answer rejects, so the page's Promise never hangs.
class ReplyResponder final : public dispatch::Responder {
 public:
  ReplyResponder(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context)
      : app_(app), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplyResponder() override { settle(false, "The command ended without an answer"); }

  // Whether the events held back while hidden go to the page ahead of this answer.
  void pass_held_events(bool wanted) { pass_held_ = wanted; }

  void resolve(std::string json_text) override { settle(true, std::move(json_text)); }
  void reject(std::string error_text) override { settle(false, std::move(error_text)); }

 private:
  struct Answer {
    GtkApp& app;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    bool pass_held;
    std::string text;
  };

  void settle(bool ok, std::string text) {
    Answer* answer = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (reply_ == nullptr) return;
      answer = new Answer{app_, std::exchange(reply_, nullptr), std::exchange(context_, nullptr), ok, pass_held_,
                          std::move(text)};
    }
    g_main_context_invoke(nullptr, &ReplyResponder::deliver, answer);
  }

  static gboolean deliver(gpointer p) {
    std::unique_ptr<Answer> a(static_cast<Answer*>(p));
    // The page acts on answers; it must have the latest figures held back while it was hidden.
    if (a->pass_held) a->app.deliver_held_events();
    if (a->ok) {
      JSCValue* value = jsc_value_new_string(a->context, a->text.c_str());
      webkit_script_message_reply_return_value(a->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(a->reply, a->text.c_str());
    }
    webkit_script_message_reply_unref(a->reply);
    g_object_unref(a->context);
    return G_SOURCE_REMOVE;
  }

  GtkApp& app_;
  std::mutex mutex_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool pass_held_ = true;
};

struct Message {
  std::string cmd;
  json args;
};

Result<Message> read_message(JSCValue* value) {
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return fail("invalid command message: not a JSON object");
  auto parsed = parse_json_limited(text.get());
  if (!parsed) return fail(parsed.error().with_context("invalid command message"));
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string())
    return fail("invalid command message: \"cmd\" must be a string");
  Message m{(*parsed)["cmd"].get<std::string>(), json::object()};
  if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid command message: \"args\" must be an object");
    m.args = std::move(*it);
  }
  return m;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer app) {
  auto* self = static_cast<GtkApp*>(app);
  auto responder = std::make_shared<ReplyResponder>(*self, reply, jsc_value_get_context(value));
  // Only our own page may use the channel.
  if (!self->showing_own_page()) {
    responder->reject("Commands are accepted only from the application's own page");
    return TRUE;
  }
  auto message = read_message(value);
  if (!message) {
    responder->reject(message.error().text());
    return TRUE;
  }
  const auto& past = self->context().answers_past_held_events;
  responder->pass_held_events(std::find(past.begin(), past.end(), message->cmd) == past.end());
  self->handle_call(std::move(message->cmd), std::move(message->args), std::move(responder));
  return TRUE;
}

std::optional<Result<std::string>> shell_service(const Context& context, std::string_view name) {
  if (name == "plugin:app|version") return dump_for_page(json(context.version));
  // The page's bridge keeps its own listeners; the shell only acknowledges them.
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") return std::string("null");
  return std::nullopt;
}

}  // namespace

void install_channel(GtkApp& app, WebKitUserContentManager* manager) {
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

void GtkApp::handle_call(std::string name, json args, std::shared_ptr<dispatch::Responder> responder) {
  if (name.starts_with("plugin:")) {
    const auto& grant = context_.granted_services;
    if (std::find(grant.begin(), grant.end(), name) == grant.end()) {
      responder->reject("command " + name + " not allowed");
      return;
    }
    if (auto answer = shell_service(context_, name)) {
      *answer ? responder->resolve(std::move(**answer)) : responder->reject(std::move(answer->error().text()));
      return;
    }
    const auto bar = name.find('|');
    const std::string_view plugin = std::string_view(name).substr(7, bar == std::string::npos ? 0 : bar - 7);
    for (const auto& p : options_.plugins) {
      if (p.name != plugin || !p.service) continue;
      if (auto answer = p.service(std::string_view(name).substr(bar + 1), args)) {
        *answer ? responder->resolve(std::move(**answer)) : responder->reject(std::move(answer->error().text()));
        return;
      }
    }
    responder->reject("command " + name + " not found");
    return;
  }

  dispatch::Call call{name, std::move(args), responder};
  bool handled = false;
  try {
    handled = handler_ && handler_(call);
  } catch (const std::exception& e) {
    log::error(log::kLib, "Command {} failed: {}", name, e.what());
    responder->reject("command " + name + " failed: " + e.what());
    return;
  } catch (...) {
    responder->reject("command " + name + " failed");
    return;
  }
  if (!handled) responder->reject("command " + name + " not found");
}

}  // namespace vandrel::shell
