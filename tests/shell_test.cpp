// The shell's pure parts: the embedded page and icons, content types, the thumbnail scope, the
// data folder and the links handed to the system.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "shell/app_handle.hpp"
#include "shell/embedded.hpp"
#include "shell/opener.hpp"
#include "shell/paths.hpp"
#include "shell_subprocess.hpp"

namespace fs = std::filesystem;
using namespace vandrel;
using namespace vandrel::shell;
using vandrel::testing::TempDir;
using namespace std::chrono_literals;

TEST(EmbeddedPage, EntryDocumentNamesOnlyEmbeddedFiles) {
  const auto files = generated::page_files();
  const EmbeddedFile* index = find_file(files, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress(*index);
  ASSERT_TRUE(html) << html.error();
  EXPECT_NE(html->find("<title>Vandrel</title>"), std::string::npos);
  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  int refs = 0;
  for (std::sregex_iterator it(html->begin(), html->end(), ref), end; it != end; ++it, ++refs)
    EXPECT_NE(find_file(files, (*it)[1].str()), nullptr) << (*it)[1].str();
  EXPECT_GE(refs, 2);  // the script and the stylesheet
  EXPECT_NE(find_file(files, "/logo.png"), nullptr);
}

TEST(EmbeddedPage, EveryFileDecompressesToItsSize) {
  for (auto files : {generated::page_files(), generated::icon_files()}) {
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
      auto body = decompress(f);
      ASSERT_TRUE(body) << f.path;
      EXPECT_EQ(body->size(), f.size) << f.path;
      EXPECT_LT(f.packed.size(), f.size + 16) << f.path;
    }
  }
}

TEST(EmbeddedPage, CorruptStreamIsAnErrorNotACrash) {
  const EmbeddedFile broken{"/x.js", "not brotli at all", 100};
  EXPECT_FALSE(decompress(broken));
}

TEST(EmbeddedPage, LookupIsExactSoNothingElseIsReachable) {
  const auto files = generated::page_files();
  for (const char* path : {"/missing.html", "index.html", "/", "", "/assets", "/assets/", "/../index.html",
                           "/./index.html", "//index.html", "/index.html?x=1", "/INDEX.HTML", "/index.html/"})
    EXPECT_EQ(find_file(files, path), nullptr) << path;
}

TEST(EmbeddedPage, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CDhJxEjw.js", "text/javascript"},
      {"/assets/index-BoV8tuWq.css", "text/css"},
      {"/logo.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/assets.v2/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
  for (const auto& f : generated::page_files()) EXPECT_NE(content_type_for(f.path), "application/octet-stream") << f.path;
}

namespace {

std::string asset_uri(const fs::path& p, bool encode = true) {
  std::string out = "asset://localhost/";
  const std::string text = p.string();
  for (unsigned char c : text) {
    if (encode && !std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

TEST(AssetScope, ServesOnlyRegularFilesInsideTheThumbnails) {
  TempDir tmp;
  const fs::path data = tmp.path() / "com.vandrel.desktop";
  const fs::path thumbs = data / "thumbnails";
  write(thumbs / "a.png", "a");
  write(thumbs / "sub" / "b.png", "b");
  write(data / "vandrel.db", "db");
  write(data / "thumbnails-evil" / "c.png", "c");
  fs::create_symlink(data / "vandrel.db", thumbs / "escape.png");
  fs::create_symlink(thumbs / "a.png", thumbs / "alias.png");
  fs::create_symlink(data, thumbs / "up");

  struct Case {
    std::string uri;
    std::optional<fs::path> served;
  };
  const Case cases[] = {
      {asset_uri(thumbs / "a.png"), thumbs / "a.png"},
      {asset_uri(thumbs / "sub" / "b.png"), thumbs / "sub" / "b.png"},
      {asset_uri(thumbs / "a.png", false), thumbs / "a.png"},
      {asset_uri(thumbs / "a.png") + "?v=2", thumbs / "a.png"},
      {asset_uri(thumbs / "alias.png"), thumbs / "a.png"},
      {asset_uri(data / "vandrel.db"), std::nullopt},
      {asset_uri(thumbs / ".." / "vandrel.db"), std::nullopt},
      {asset_uri(thumbs / "escape.png"), std::nullopt},
      {asset_uri(thumbs / "up" / "vandrel.db"), std::nullopt},
      {asset_uri(data / "thumbnails-evil" / "c.png"), std::nullopt},
      {asset_uri(thumbs), std::nullopt},
      {asset_uri(thumbs / "sub"), std::nullopt},
      {asset_uri(thumbs / "missing.png"), std::nullopt},
      {asset_uri("/etc/passwd"), std::nullopt},
      {asset_uri(thumbs / "a.png") + "%00", std::nullopt},
      {"file://" + (thumbs / "a.png").string(), std::nullopt},
      {"asset://elsewhere/" + (thumbs / "a.png").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_scoped_file(thumbs, c.uri);
    if (c.served) {
      ASSERT_TRUE(r) << c.uri << ": " << r.error();
      EXPECT_EQ(*r, fs::canonical(*c.served)) << c.uri;
    } else {
      EXPECT_FALSE(r) << c.uri << " served " << (r ? r->string() : "");
    }
  }
}

TEST(AssetScope, NoThumbnailsFolderServesNothing) {
  TempDir tmp;
  write(tmp.path() / "x.png", "x");
  EXPECT_FALSE(resolve_scoped_file(tmp.path() / "thumbnails", asset_uri(tmp.path() / "x.png")));
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/x/data", "/h", "/x/data/com.vandrel.desktop"},
      {nullptr, "/h", "/h/.local/share/com.vandrel.desktop"},
      {"", "/h", "/h/.local/share/com.vandrel.desktop"},
      {"relative/data", "/h", "/h/.local/share/com.vandrel.desktop"},
      {"/x/data", nullptr, "/x/data/com.vandrel.desktop"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    auto r = resolve_app_data_dir();
    if (c.expected) {
      ASSERT_TRUE(r) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
      EXPECT_EQ(r->string(), *c.expected);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

TEST(PrivateDir, IsCreatedWithParentsForTheOwnerOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  write(tmp.path() / "file", "x");
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "file" / "sub"));
}

TEST(ExternalLinks, OnlyWebMailAndPhoneLinksGoToTheSystem) {
  for (const char* yes : {"http://example.com/", "https://example.com/a?b#c", "mailto:a@example.com", "tel:+4412345"})
    EXPECT_TRUE(is_external_link(yes)) << yes;
  for (const char* no : {"", "file:///etc/passwd", "javascript:alert(1)", "vandrel://localhost/index.html",
                         "asset://localhost/x", "-oProxyCommand=x", "ftp://example.com", "HTTP://EXAMPLE.COM",
                         " https://example.com", "data:text/html,x", "https:"})
    EXPECT_FALSE(is_external_link(no)) << no;
}

namespace {

// Children of this process that still exist (a zombie counts until it is reaped).
std::string live_children() {
  std::string all;
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    if (auto c = vandrel::testing::read_text(task.path() / "children")) all += *c;
  return all;
}

}  // namespace

// The system's opener is outside this machine's reach; a script named xdg-open on PATH records
// what it was given.
TEST(OpenUrl, RunsXdgOpenWithTheUrlAsItsOnlyArgumentAndReapsIt) {
  TempDir tmp;
  const fs::path record = tmp.path() / "args";
  const fs::path fake = tmp.path() / "bin" / "xdg-open";
  write(fake, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + ".tmp'\nmv '" + record.string() +
                  ".tmp' '" + record.string() + "'\n");
  fs::permissions(fake, fs::perms::owner_all);
  setenv("PATH", ((tmp.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

  const std::string url = "https://example.com/a b?c=1&d=$(touch x);e";
  ASSERT_TRUE(open_url(url));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(vandrel::testing::read_text(record).value_or(""), "1\n" + url + "\n");
  while (!live_children().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live_children(), "");
}

TEST(OpenUrl, RefusesAnythingButExternalLinksWithoutStartingAChild) {
  TempDir tmp;
  const fs::path fake = tmp.path() / "bin" / "xdg-open";
  write(fake, "#!/bin/sh\ntouch '" + (tmp.path() / "ran").string() + "'\n");
  fs::permissions(fake, fs::perms::owner_all);
  setenv("PATH", (tmp.path() / "bin").c_str(), 1);
  for (const char* url : {"file:///etc/passwd", "-h", "javascript:1", "", "vandrel://localhost/index.html"})
    EXPECT_FALSE(open_url(url)) << url;
  EXPECT_FALSE(open_url(std::string("https://a\0b", 11)));
  EXPECT_EQ(live_children(), "");
  EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
}
