// Runs one store operation in a process of its own, so a test can give it another environment
// (no Secret Service) or kill it mid-write. Prints "ok", "ok:<value>", "absent" or
// "error:<text>" on one line; "crash-loop" prints "done <n>" after each request it queued.
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/db.hpp"

using namespace vandrel;

namespace {

std::optional<std::string> opt(const char* arg) {
  if (std::string(arg) == "-") return std::nullopt;
  return std::string(arg);
}

int print(const Status& s) {
  if (s) std::printf("ok\n");
  else std::printf("error:%s\n", s.error().text().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string op = argv[1];
  std::string path = argv[2];
  if (op == "init" && argc == 3) return print(db::init_db(path));
  if (op == "lock-default-collection") {
    // Locks the collection new items go to, as a screen lock would.
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err)
                : nullptr;
    GList* objects = collection ? g_list_append(nullptr, collection) : nullptr;
    bool locked = collection && secret_service_lock_sync(service, objects, nullptr, nullptr, &err) >= 0 && !err;
    std::printf(locked ? "ok\n" : "error:%s\n", err ? err->message : "no default collection");
    g_list_free(objects);
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
    return 0;
  }
  if (op == "get-auth" && argc == 4) {
    auto v = db::get_auth(path, argv[3]);
    if (!v) std::printf("error:%s\n", v.error().text().c_str());
    else if (!*v) std::printf("absent\n");
    else std::printf("ok:%s\n", (*v)->c_str());
    return 0;
  }
  if (op == "save-auth" && argc == 5) return print(db::save_auth(path, argv[3], argv[4]));
  if (op == "clear-auth" && argc == 3) return print(db::clear_auth(path));
  if (op == "queue" && argc == 7) return print(db::queue_request(path, argv[3], argv[4], opt(argv[5]), opt(argv[6])));
  if (op == "remove" && argc == 4) return print(db::remove_request(path, std::atoll(argv[3])));
  if (op == "clear-old-requests" && argc == 3) {
    auto purged = db::clear_old_requests(path);
    return print(purged ? Status() : Status(std::unexpected(purged.error())));
  }
  if (op == "pending" && argc == 3) {
    auto rows = db::get_pending_requests(path);
    if (!rows) {
      std::printf("error:%s\n", rows.error().text().c_str());
      return 0;
    }
    std::printf("ok:%zu\n", rows->size());
    for (const auto& r : *rows) std::printf("row:%lld:%s\n", static_cast<long long>(r.id), r.auth_header ? r.auth_header->c_str() : "-");
    return 0;
  }
  if (op == "crash-loop" && argc == 5) {
    // Queues requests until killed; each "done" line is written only after the call returned.
    long first = std::atol(argv[3]);
    long count = std::atol(argv[4]);
    for (long i = first; i < first + count; ++i) {
      auto s = db::queue_request(path, "POST", "http://127.0.0.1:1/api/x", "{\"seq\":" + std::to_string(i) + "}",
                                 "Bearer crash-token-" + std::to_string(i));
      if (s) std::printf("done %ld\n", i);
      else std::printf("fail %ld %s\n", i, s.error().text().c_str());
      std::fflush(stdout);
    }
    return 0;
  }
  std::fprintf(stderr, "unknown operation\n");
  return 2;
}
