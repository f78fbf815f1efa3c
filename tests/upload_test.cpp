#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <filesystem>
#include <fstream>

#include "capture_fixture.hpp"
#include "db/db.hpp"
#include "db_test_support.hpp"
#include "screenshot/screenshot.hpp"
#include "support/fake_backend.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::screenshot {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::Reply;

// 2024-05-06T07:08:09.123Z
class FixedClock final : public testing::ManualClock {
 public:
  FixedClock() : ManualClock(Calendar(std::chrono::milliseconds(1714979289123))) {}
};

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there any more
  return ntohs(addr.sin_port);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = testing::Xvfb::start("640x480");
    ASSERT_TRUE(xvfb);
    painter = std::make_unique<testing::Painter>(xvfb->display());
    painter->fill(0, 0, 640, 480, 0x2080c0);
    db_path = (dir / "vandrel.db").string();
    ASSERT_TRUE(db::init_db(db_path));
    make_state(backend.base_url());
    options.capture.display = xvfb->display();
  }

  void make_state(const std::string& base) {
    state = std::make_unique<AppState>(db_path, system_clock(), base);
    state->sign_in.auth_token.set(backend.seed().token);
    state->sign_in.active_org_id.set(org());
    state->session.current_session_id.set("sess-42");
    state->settings.notify_on_screenshot = false;
  }
  std::string org() const { return backend.seed().workspaces[0].id; }
  std::string org_path(const std::string& p) const { return "/api/organizations/" + org() + p; }
  void answer_address(const json& body) { backend.once("POST", org_path("/screenshots/upload-url"), Reply::ok(body)); }
  void answer_confirm(Reply r) { backend.once("POST", org_path("/screenshots/confirm"), std::move(r)); }
  std::vector<db::PendingScreenshot> queued() {
    auto rows = db::get_pending_screenshots(db_path);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<db::PendingScreenshot>{};
  }
  std::size_t puts() const {
    std::size_t n = 0;
    for (const auto& r : backend.requests())
      if (r.method == "PUT") ++n;
    return n;
  }

  std::unique_ptr<testing::Xvfb> xvfb;
  std::unique_ptr<testing::Painter> painter;
  FakeBackend backend;
  testing::TempDir tmp_{"vandrel-upload"};
  const fs::path dir = tmp_.path();
  std::string db_path;
  std::unique_ptr<AppState> state;
  FixedClock clock;
  UploadOptions options;
};

TEST_F(Upload, UploadsThroughTheIssuedAddressAndConfirms) {
  testing::LogCapture logs(testing::kScreenshotWarnings);
  log::init("vandrel_lib::screenshot=info", "never");
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_TRUE(r) << r.error();

  // The lone "data" of the confirmation is unwrapped and completed.
  ASSERT_TRUE(r->is_object()) << r->dump();
  EXPECT_TRUE(r->at("id").is_string());
  EXPECT_EQ(r->at("capturedAt"), "2024-05-06T07:08:09.123+00:00");
  const fs::path thumb = r->at("thumbnailPath").get<std::string>();
  EXPECT_EQ(thumb.parent_path(), dir / "thumbnails");
  auto thumb_png = read_file(thumb);
  auto decoded =
      image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(thumb_png.data()), thumb_png.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 240u);  // 640x480 within 320x180
  EXPECT_EQ(decoded->height, 180u);

  auto address = backend.requests_to("POST", org_path("/screenshots/upload-url"));
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0].header("Authorization"), "Bearer " + backend.seed().token);
  EXPECT_EQ(address[0].header("Content-Type"), "application/json");
  EXPECT_EQ(address[0].body, R"({"capturedAt":"2024-05-06T07:08:09.123+00:00","contentType":"image/png",)"
                             R"("filename":"screenshot_20240506_070809.png","sessionId":"sess-42"})");

  const auto requests = backend.requests();
  auto put = std::find_if(requests.begin(), requests.end(), [](const auto& q) { return q.method == "PUT"; });
  ASSERT_NE(put, requests.end());
  EXPECT_FALSE(put->has_header("Authorization"));
  EXPECT_EQ(put->header("Content-Type"), "image/png");
  auto pixels =
      image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(put->body.data()), put->body.size()));
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 640u);
  EXPECT_EQ(pixels->pixels[0], 0x20);

  auto confirm = backend.requests_to("POST", org_path("/screenshots/confirm"));
  ASSERT_EQ(confirm.size(), 1u);
  const json cbody = confirm[0].json_body();
  EXPECT_EQ(cbody["fileSizeBytes"], put->body.size());
  EXPECT_EQ(cbody["screenshotId"], r->at("id"));
  EXPECT_TRUE(cbody["storageKey"].is_string());
  EXPECT_EQ(confirm[0].header("Authorization"), "Bearer " + backend.seed().token);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(logs.containing("Screenshot captured and uploaded successfully").size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "screenshots"));
}

// Confirmation answers and the result each gives.
TEST_F(Upload, ConfirmationAnswerShapesTheResult) {
  struct Case {
    const char* name;
    json answer;
    // "<thumb>" stands for this capture's thumbnail path
    json expected;
  } cases[] = {
      {"lone data unwrapped",
       {{"data", {{"id", "abc"}}}},
       {{"capturedAt", "2024-05-06T07:08:09.123+00:00"}, {"id", "abc"}, {"thumbnailPath", "<thumb>"}}},
      {"data beside another member stays",
       {{"data", {{"id", "abc"}}}, {"meta", 1}},
       {{"capturedAt", "2024-05-06T07:08:09.123+00:00"},
        {"data", {{"id", "abc"}}},
        {"meta", 1},
        {"thumbnailPath", "<thumb>"}}},
      {"own capturedAt kept, own thumbnailPath replaced",
       {{"capturedAt", "server-time"}, {"id", "x"}, {"thumbnailPath", "/elsewhere"}},
       {{"capturedAt", "server-time"}, {"id", "x"}, {"thumbnailPath", "<thumb>"}}},
      {"array unchanged", json::array({1, 2}), json::array({1, 2})},
      {"string unchanged", "done", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_confirm(Reply::ok(c.answer));
    auto r = capture_and_upload(*state, options, clock);
    ASSERT_TRUE(r) << r.error();
    json expected = c.expected;
    if (expected.is_object() && expected.contains("thumbnailPath")) {
      ASSERT_TRUE(r->contains("thumbnailPath"));
      EXPECT_EQ(fs::path(r->at("thumbnailPath").get<std::string>()).parent_path(), dir / "thumbnails");
      expected["thumbnailPath"] = r->at("thumbnailPath");
    }
    EXPECT_EQ(r->dump(), expected.dump());
  }
}

TEST_F(Upload, ThumbnailThatCannotBeWrittenLeavesItOut) {
  std::ofstream(dir / "thumbnails") << "in the way";
  answer_confirm(Reply::ok({{"id", "abc"}}));
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"capturedAt":"2024-05-06T07:08:09.123+00:00","id":"abc"})");
}

TEST_F(Upload, RefusedAddressQueuesThePngWithItsMetadata) {
  backend.once("POST", org_path("/screenshots/upload-url"), Reply::text(401, "X"));
  testing::LogCapture logs(testing::kScreenshotWarnings);
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"error":"X","status":"queued_offline"})");
  EXPECT_EQ(logs.containing("ERROR vandrel_lib::screenshot] Failed to get upload URL: 401 Unauthorized X").size(), 1u);
  EXPECT_EQ(state->sign_in.auth_token.get(), backend.seed().token);  // nobody is signed out
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, "sess-42");
  EXPECT_EQ(fs::path(rows[0].file_path).parent_path(), dir / "screenshots");
  const auto size = fs::file_size(rows[0].file_path);
  EXPECT_EQ(rows[0].metadata, R"({"capturedAt":"2024-05-06T07:08:09.123+00:00","fileSizeBytes":)" +
                                  std::to_string(size) + R"(,"filename":"screenshot_20240506_070809.png"})");
  EXPECT_EQ(puts(), 0u);
  EXPECT_TRUE(fs::exists(dir / "thumbnails"));
}

TEST_F(Upload, UnreachableBackendQueuesThePng) {
  make_state("http://127.0.0.1:" + std::to_string(closed_port()));
  testing::LogCapture logs(testing::kScreenshotWarnings);
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"status":"queued_offline"})");
  EXPECT_EQ(logs.containing("WARN  vandrel_lib::screenshot] Cannot reach API for screenshot upload, queuing offline: ")
                .size(),
            1u);
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  const json meta = json::parse(rows[0].metadata);
  EXPECT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta["fileSizeBytes"], fs::file_size(rows[0].file_path));
  EXPECT_EQ(meta["filename"], "screenshot_20240506_070809.png");
}

TEST_F(Upload, QueueFileThatCannotBeWrittenIsTheResult) {
  make_state("http://127.0.0.1:" + std::to_string(closed_port()));
  std::ofstream(dir / "screenshots") << "in the way";
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Not saved: " + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(queued().empty());
}

// Something in the way of the upload-address request (a sign-in page, a redirect, a body that
// is not the API's): the capture is queued exactly as when nothing answers. In the way of the
// confirmation: the unsent confirmation's error, queued too. The parser's text never shows.
TEST_F(Upload, AnswersThatAreNotTheBackendsQueueTheCaptureAsOffline) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {{"sign-in page", Reply::portal_page()},
               {"redirect", Reply::redirect("http://portal.example/")},
               {"not json", Reply::text(200, "not json")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs(testing::kScreenshotWarnings);
    backend.once("POST", org_path("/screenshots/upload-url"), c.reply);
    auto r = capture_and_upload(*state, options, clock);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"status":"queued_offline"})");
    EXPECT_EQ(logs.containing("WARN  vandrel_lib::screenshot] Cannot reach API for screenshot upload, queuing offline: "
                              "Could not reach the server: ")
                  .size(),
              1u);
    const auto rows = queued();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(fs::exists(rows[0].file_path));
    ASSERT_TRUE(db::remove_screenshot(db_path, rows[0].id));
  }
  answer_confirm(Reply::portal_page());
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Failed to confirm screenshot: Could not reach the server: ")) << r.error();
  EXPECT_EQ(r.error().kind(), ErrorKind::transport);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(puts(), 1u);
}

// Both ways into the offline queue: a row the store refuses is the result, and the PNG
// already written stays on disk.
TEST_F(Upload, QueueRowTheStoreRefusesIsTheResultAndThePngStays) {
  dbtest::Raw(db_path).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending_screenshots BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  const struct {
    const char* what;
    bool reachable;
  } cases[] = {{"address refused", true}, {"backend unreachable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "screenshots");
    if (c.reachable) {
      make_state(backend.base_url());
      backend.once("POST", org_path("/screenshots/upload-url"), Reply::text(503, "busy"));
    } else {
      make_state("http://127.0.0.1:" + std::to_string(closed_port()));
    }
    auto r = capture_and_upload(*state, options, clock);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("disk is full"), std::string::npos) << r.error();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir / "screenshots")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(queued().empty());
  }
  EXPECT_EQ(puts(), 0u);
}

// Failures after an address was issued: the same error as ever, and the capture queued for the
// retry exactly as the offline paths queue it.
TEST_F(Upload, FailuresAfterTheAddressKeepTheirErrorAndQueueThePng) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/put?signature=secret-sig";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // exact, or a prefix when it ends with "…"
    std::size_t puts;
    ErrorKind kind;
  } cases[] = {
      {"address wrapped in data",
       [&] {
         answer_address({{"data", {{"uploadUrl", "u"}, {"screenshotId", "s"}, {"storageKey", "k"}}}});
       },
       "Missing uploadUrl in response", 0, ErrorKind::bad_answer},
      {"uploadUrl a number",
       [&] {
         answer_address({{"uploadUrl", 5}, {"screenshotId", "s"}, {"storageKey", "k"}});
       },
       "Missing uploadUrl in response", 0, ErrorKind::bad_answer},
      {"no screenshotId",
       [&] {
         answer_address({{"uploadUrl", "u"}, {"storageKey", "k"}});
       },
       "Missing screenshotId in response", 0, ErrorKind::bad_answer},
      {"no storageKey",
       [&] {
         answer_address({{"uploadUrl", "u"}, {"screenshotId", "s"}});
       },
       "Missing storageKey in response", 0, ErrorKind::bad_answer},
      {"address answer cut off",
       [&] {
         backend.once("POST", org_path("/screenshots/upload-url"),
                      Reply::truncated(200, R"({"uploadUrl":"u","screenshotId":"s","storageKey":"k"})", 9));
       },
       curl_easy_strerror(CURLE_PARTIAL_FILE), 0, ErrorKind::bad_answer},
      {"address answer trickles past the time-out",
       [&] {
         backend.once("POST", org_path("/screenshots/upload-url"),
                      Reply::trickled(200, R"({"uploadUrl":"u","screenshotId":"s","storageKey":"k"})", 9));
       },
       curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), 0, ErrorKind::bad_answer},
      {"storage refuses the PUT",
       [&] {
         answer_address({{"uploadUrl", backend.base_url() + "/storage/never-issued.png?signature=x"},
                         {"screenshotId", "s"},
                         {"storageKey", "never-issued.png"}});
       },
       "R2 upload failed with status: 403 Forbidden", 1, ErrorKind::refused},
      {"storage unreachable",
       [&] {
         answer_address({{"uploadUrl", closed}, {"screenshotId", "s"}, {"storageKey", "k"}});
       },
       "Failed to upload to R2: …", 0, ErrorKind::transport},
      {"upload address of another scheme",
       [&] {
         answer_address(
             {{"uploadUrl", "file://" + (dir / "stolen").string()}, {"screenshotId", "s"}, {"storageKey", "k"}});
       },
       "Failed to upload to R2: …", 0, ErrorKind::local},
      {"confirmation not sent", [&] { answer_confirm(Reply::close_before_status()); }, "Failed to confirm screenshot: …",
       1, ErrorKind::transport},
      {"confirmation refused", [&] { answer_confirm(Reply::text(500, "boom")); }, "Confirm failed: boom", 1, ErrorKind::refused},
      {"confirmation cut short", [&] { answer_confirm(Reply::truncated(200, R"({"data":{"id":"abc"}})", 4)); },
       curl_easy_strerror(CURLE_PARTIAL_FILE), 1, ErrorKind::bad_answer},
  };
  // A transfer stalled below 1 KiB/s ends after a second (every other exchange here is quick).
  options.timeouts.low_speed_time = std::chrono::seconds(1);
  options.timeouts.low_speed_bytes = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_requests();
    c.arrange();
    auto r = capture_and_upload(*state, options, clock);
    ASSERT_FALSE(r) << r->dump();
    if (c.error.ends_with("…")) {
      const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(r.error().text().starts_with(prefix)) << r.error();
      EXPECT_GT(r.error().text().size(), prefix.size()) << r.error();
    } else {
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(r.error().kind(), c.kind) << r.error();
    if (c.kind == ErrorKind::refused) {
      EXPECT_NE(r.error().status(), 0) << r.error();
    }
    // The address never shows in an error.
    EXPECT_EQ(r.error().text().find("secret-sig"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().text().find("127.0.0.1"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().text().find("stolen"), std::string::npos) << r.error();
    EXPECT_EQ(puts(), c.puts);
    const auto rows = queued();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_id, "sess-42");
    EXPECT_EQ(fs::path(rows[0].file_path).parent_path(), dir / "screenshots");
    const std::string png = read_file(rows[0].file_path);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(rows[0].metadata, R"({"capturedAt":"2024-05-06T07:08:09.123+00:00","fileSizeBytes":)" +
                                    std::to_string(png.size()) + R"(,"filename":"screenshot_20240506_070809.png"})");
    ASSERT_TRUE(db::remove_screenshot(db_path, rows[0].id));
  }
  EXPECT_FALSE(fs::exists(dir / "stolen"));
}

TEST_F(Upload, PreconditionsComeFirstInOrder) {
  struct Case {
    const char* name;
    bool paused;
    bool session, token, org;
    std::string expected;  // a result's JSON, or an error text
  } cases[] = {
      {"paused beats everything", true, false, false, false, R"({"reason":"session_paused","skipped":true})"},
      {"no session before no token", false, false, false, true, "No active session"},
      {"no token", false, true, false, true, "Not authenticated"},
      {"no organisation", false, true, true, false, "No org selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->session.session_clock.with([&](SessionClock& s) { s.session_paused = c.paused; });
    state->session.current_session_id.set(c.session ? std::optional<std::string>("s") : std::nullopt);
    state->sign_in.auth_token.set(c.token ? std::optional<std::string>("t") : std::nullopt);
    state->sign_in.active_org_id.set(c.org ? std::optional<std::string>(org()) : std::nullopt);
    auto r = capture_and_upload(*state, options, clock);
    EXPECT_EQ(r ? r->dump() : r.error().text(), c.expected);
  }
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_FALSE(fs::exists(dir / "thumbnails"));
}

TEST_F(Upload, CaptureFailureIsTheResult) {
  options.capture.display = ":";
  auto r = capture_and_upload(*state, options, clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Failed to enumerate monitors: ")) << r.error();
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST(FileStamp, MatchesTheRfc3339Instant) {
  struct Case {
    std::int64_t ms;
    const char* stamp;
    const char* rfc3339;
  } cases[] = {
      {1714979289123, "20240506_070809", "2024-05-06T07:08:09.123+00:00"},
      {1714979289000, "20240506_070809", "2024-05-06T07:08:09+00:00"},
      {0, "19700101_000000", "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    const std::chrono::system_clock::time_point t{std::chrono::milliseconds(c.ms)};
    EXPECT_EQ(file_stamp(t), c.stamp);
    EXPECT_EQ(rfc3339_utc(t), c.rfc3339);
  }
}

}  // namespace
}  // namespace vandrel::screenshot
