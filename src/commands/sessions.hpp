#pragma once
// Work sessions: the backend owns the session; we ask it to start, pause, resume and stop,
// and keep our own copy of the id and clock only after it agreed.
#include <cstdint>
#include <string>
#include <string_view>

#include "activity/activity.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "core/time.hpp"

namespace vandrel::commands {

// Each answers the backend's (unwrapped) answer or an error text; a failure changes nothing
// locally. Pause, resume, stop and the note also answer {"status":"queued_offline"} when their
// request could not be sent and waits in the queue: pause, resume and stop then take effect
// here all the same. A start is never queued. The clock gives the whole Unix seconds recorded
// in the state.
Result<json> start_session(AppState& state, const std::string& project_id, const std::string& task_id,
                           const Clock& clock = system_clock());
Result<json> stop_session(AppState& state);
Result<json> pause_session(AppState& state, const Clock& clock = system_clock());
Result<json> resume_session(AppState& state, const Clock& clock = system_clock());
Result<json> switch_task(AppState& state, const std::string& project_id, const std::string& task_id);
Result<json> update_session_notes(AppState& state, const std::string& notes);
Result<json> discard_session_interval(AppState& state, std::int64_t from_unix, std::int64_t to_unix);

// Closes the activity interval and reports it: on the realtime channel when its queue takes
// the message ({"delivered":true,"transport":"ws"} on an open connection, "delivered" false when
// it waits for the next one), otherwise over HTTPS.
Result<json> send_heartbeat(AppState& state, const std::string& status);

// The HTTPS heartbeat body: the realtime payload's figures without the session id.
json heartbeat_body(std::string_view status, const activity::ActivitySnapshot& snapshot);

}  // namespace vandrel::commands
