#include "api/client.hpp"
#include "commands/session_paths.hpp"
#include "commands/sessions.hpp"
#include "realtime/realtime.hpp"

namespace vandrel::commands {
namespace {

enum class OnRealtime { refused, sent, held };

// The slot stays locked only while the message is built and queued (neither waits), so a
// heartbeat never lands on a client that is being replaced. One queued while no connection is
// open waits in memory and has reached nobody yet.
OnRealtime queue_on_realtime(RealtimeSlot& slot, std::string_view session_id, std::string_view status,
                             const activity::ActivitySnapshot& snapshot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.client) return OnRealtime::refused;
  const bool live = slot.client->connected();
  if (!slot.client->send(realtime::heartbeat_payload(session_id, status, snapshot))) return OnRealtime::refused;
  return live ? OnRealtime::sent : OnRealtime::held;
}

}  // namespace

json heartbeat_body(std::string_view status, const activity::ActivitySnapshot& snapshot) {
  return json{
      {"status", status},
      {"mouseEvents", snapshot.mouse_events},
      {"keyboardEvents", snapshot.keyboard_events},
      {"injectedEvents", snapshot.injected_events},
      {"fakeInputDetected", snapshot.fake_detected},
      {"inputRiskScore", static_cast<unsigned>(snapshot.risk_score)},
      {"inputDetectionReasons", snapshot.detection_reasons},
  };
}

Result<json> send_heartbeat(AppState& state, const std::string& status) {
  const auto session_id = state.session.current_session_id.get();
  if (!session_id) return fail(std::string(kNoActiveSession));
  // From here the interval is closed, whatever happens to the report.
  const activity::ActivitySnapshot snapshot = activity::get_and_reset_snapshot(state);
  if (const auto on = queue_on_realtime(*state.realtime_client, *session_id, status, snapshot);
      on != OnRealtime::refused) {
    return json{{"delivered", on == OnRealtime::sent}, {"transport", "ws"}};
  }
  const auto url = state.get_org_url(session_path(*session_id, "/heartbeat"));
  if (!url) return fail(std::string(kNoOrgSelected));
  return api::api_post(state, *url, heartbeat_body(status, snapshot));
}

}  // namespace vandrel::commands
