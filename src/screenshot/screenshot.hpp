#pragma once
// Screenshots: capture of all displays into one PNG, the files kept for the queue and the
// Screenshots page, the capture notice, the upload, and the screen-recording permission.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "core/time.hpp"
#include "http/http.hpp"
#include "image/compose.hpp"
#include "image/png_encode.hpp"
#include "platform/capture.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::screenshot {

// A display connection kept from one capture to the next, for those that share the slot
// (copies of one CaptureOptions do).
using platform::CaptureSlot;

struct CaptureOptions {
  std::string display;  // empty: the session's own screen; else that X display
  bool use_shm = true;
  image::PngOptions png{};
  std::shared_ptr<CaptureSlot> link;  // none: each capture opens a connection of its own
  std::shared_ptr<platform::ScreenCapture> source;  // set: capture through it instead
};

using image::PlacedImage;
using image::compose_displays;

// A capture as the pipeline holds it: the composed pixels and their PNG, and the
// thumbnail's PNG when it was asked for.
struct Capture {
  image::RgbaImage image;
  image::ByteBuffer png;
  std::optional<Result<image::ByteBuffer>> thumbnail;
};

// Every display, composed into one picture (the capture steps before encoding).
Result<image::RgbaImage> capture_image(const CaptureOptions& options = {});
// capture_image followed by the PNG encoding.
Result<Capture> capture(const CaptureOptions& options = {});
// The same, with the thumbnail's PNG made while the capture's encodes.
Result<Capture> capture_with_thumbnail(const CaptureOptions& options = {});
// The PNG of a composed image and, made alongside it, its thumbnail's.
Result<Capture> encode_with_thumbnail(image::RgbaImage image, const image::PngOptions& options = {});
// The PNG of all displays.
Result<image::ByteBuffer> capture_screen(const CaptureOptions& options = {});

// Writes the PNG as <data>/screenshots/<uuid>.png (mode 0600) and returns its path.
Result<std::filesystem::path> save_to_temp(const std::filesystem::path& data_dir, std::span<const std::uint8_t> png);
// Writes <data>/thumbnails/<id>.png (mode 0600) from a capture's PNG bytes.
Result<std::filesystem::path> save_thumbnail(const std::filesystem::path& data_dir, std::span<const std::uint8_t> png,
                                             const std::string& id);
// The same from pixels already decoded (the capture path skips decoding its own PNG).
Result<std::filesystem::path> save_thumbnail(const std::filesystem::path& data_dir, const image::RgbaImage& image,
                                             const std::string& id);
// The thumbnail's PNG of pixels; spread: over the worker pool, otherwise on this thread.
Result<image::ByteBuffer> encode_thumbnail(const image::RgbaImage& image, bool spread = true);
// Writes a thumbnail PNG made beforehand; one that failed fails here, after the folder,
// as making it inside save_thumbnail would.
Result<std::filesystem::path> save_thumbnail(const std::filesystem::path& data_dir,
                                             const Result<image::ByteBuffer>& encoded, const std::string& id);

// Shows the capture notice when the notice switch is on; never waits and never fails.
void notify_capture(const AppState& state);
void notify_capture(const AppState& state, const std::string& program);  // tests point `program` elsewhere

// A fresh random UUID version 4, lower case and hyphenated.
std::string new_uuid();

// --- screen-recording permission ---

struct ScreenRecordingPermissionStatus {
  bool has_permission = false;
  bool needs_restart = false;
  std::optional<std::string> message;
};
json to_json(const ScreenRecordingPermissionStatus& status);

inline constexpr const char* kCheckPermissionFlag = "--check-screen-permission";
inline constexpr const char* kPermissionMessage =
    "Allow Vandrel in Screen Recording settings. If it is already enabled, quit and reopen the app for it to take "
    "effect.";

// Set by the first request that finds no permission; never cleared.
extern std::atomic<bool> PERMISSION_REQUESTED_ONCE;

// This process's own answer, without a prompt (also the answer of the probe mode).
bool screen_recording_preflight();

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe();
using ExeResolver = std::function<Result<std::filesystem::path>()>;

// Runs the program itself with the probe flag and waits: granted exactly on a normal exit 0.
bool check_screen_recording_permission_fresh();
bool check_screen_recording_permission_fresh(const ExeResolver& resolve_exe);

// The fresh check, asked only while its answer can still change: once granted where a grant
// lasts (`grant_lasts`, read when a check grants), later checks answer granted without a child.
// A denial is never kept, so a fixed permission shows at the next check.
class FreshPermissionCheck {
 public:
  FreshPermissionCheck(ExeResolver resolve_exe, std::function<bool()> grant_lasts);
  bool operator()();

 private:
  ExeResolver resolve_exe_;
  std::function<bool()> grant_lasts_;
  std::atomic<bool> granted_{false};
};

ScreenRecordingPermissionStatus request_screen_recording_permission_status();

// --- upload ---

struct UploadOptions {
  CaptureOptions capture{};
  std::string notifier = "notify-send";
  http::Timeouts timeouts{};  // each of the three upload requests'
};

// One capture during the running session, uploaded through a backend-issued address or
// queued offline when no address can be had. The clock gives the capture time.
Result<json> capture_and_upload(AppState& state);
Result<json> capture_and_upload(AppState& state, const UploadOptions& options, const Clock& clock = system_clock());

// The file-name stamp of a capture time: "%Y%m%d_%H%M%S" in UTC.
std::string file_stamp(std::chrono::system_clock::time_point t);

}  // namespace vandrel::screenshot
