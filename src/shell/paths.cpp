#include "shell/paths.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "shell/app_handle.hpp"
#include "shell/gobject.hpp"

namespace fs = std::filesystem;

namespace vandrel::shell {
namespace {

constexpr std::string_view kAssetPrefix = "asset://localhost/";

// Only absolute values count, as the XDG base-directory rules say.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v != '/') return std::nullopt;
  return fs::path(v);
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == p.end() || *r != *i) return false;
  }
  return i != p.end();
}

}  // namespace

Result<fs::path> resolve_app_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kBundleIdentifier;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / kBundleIdentifier;
  return fail("No home folder: neither XDG_DATA_HOME nor HOME is set");
}

Result<fs::path> resolve_scoped_file(const fs::path& scope, std::string_view uri) {
  if (!uri.starts_with(kAssetPrefix)) return fail("not an asset address");
  std::string_view rest = uri.substr(kAssetPrefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  GCharPtr decoded(g_uri_unescape_string(std::string(rest).c_str(), nullptr));
  // A NUL escape ("%00") makes unescaping fail: such a name can never be a file.
  if (!decoded) return fail("malformed asset path");
  std::string path = decoded.get();
  if (!path.starts_with('/')) path.insert(0, "/");

  std::error_code ec;
  const fs::path real_scope = fs::canonical(scope, ec);
  if (ec) return fail("asset scope is unavailable");
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail("no such file");
  if (!inside(real_scope, real)) return fail("path is outside the allowed folder");
  if (!fs::is_regular_file(real, ec)) return fail("not a regular file");
  return real;
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create " + dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return fail("Failed to restrict " + dir.string());
  return {};
}

}  // namespace vandrel::shell
