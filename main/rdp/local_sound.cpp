// The default output's mute and volume through PulseAudio (also served by PipeWire's
// PulseAudio server), asked on the caller's thread with a bounded wait.
#include <pulse/pulseaudio.h>

#include <string>

#include "main/rdp/view_helpers.h"

namespace Pylonar::Rdp {
namespace {

struct Query {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::string sink;
  bool input = false;  // ask for the default input instead of the output
  bool done = false;
  bool found = false;
  bool muted = false;
  double level = 1.0;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<Query*>(user);
  if (eol) {
    q->done = true;
    return;
  }
  if (!info) return;
  q->found = true;
  q->muted = info->mute != 0;
  q->level = static_cast<double>(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM;
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<Query*>(user);
  if (eol) q->done = true;
  else if (info && info->monitor_of_sink == PA_INVALID_INDEX) q->found = true;  // a sink's monitor is no microphone
}

void OnServer(pa_context* c, const pa_server_info* info, void* user) {
  auto* q = static_cast<Query*>(user);
  const char* name = info ? (q->input ? info->default_source_name : info->default_sink_name) : nullptr;
  if (!name) {
    q->done = true;
    return;
  }
  if (q->input) pa_operation_unref(pa_context_get_source_info_by_name(c, name, OnSource, q));
  else pa_operation_unref(pa_context_get_sink_info_by_name(c, name, OnSink, q));
}

void OnState(pa_context* c, void* user) {
  auto* q = static_cast<Query*>(user);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: pa_operation_unref(pa_context_get_server_info(c, OnServer, q)); break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: q->done = true; break;
    default: break;
  }
}

}  // namespace

namespace {
// Asks the sound server for its default output; false when no server answers.
void AskServer(Query& q) {
  q.loop = pa_mainloop_new();
  if (!q.loop) return;
  q.context = pa_context_new(pa_mainloop_get_api(q.loop), "pylonar");
  if (q.context && pa_context_connect(q.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_set_state_callback(q.context, OnState, &q);
    // Each iteration waits at most 50 ms; 60 of them bound the question at about 3 s.
    for (int i = 0; i < 60 && !q.done; ++i) {
      pa_mainloop_prepare(q.loop, 50 * 1000);
      pa_mainloop_poll(q.loop);
      pa_mainloop_dispatch(q.loop);
    }
    pa_context_disconnect(q.context);
  }
  if (q.context) pa_context_unref(q.context);
  pa_mainloop_free(q.loop);
}
}  // namespace

bool LocalSound::IsSilent() {
  Query q;
  AskServer(q);
  return q.done && q.found && IsSilentLevel(q.muted, q.level);
}

bool LocalSound::HasOutput() {
  Query q;
  AskServer(q);
  return q.done && q.found;
}

bool LocalSound::HasInput() {
  Query q;
  q.input = true;
  AskServer(q);
  return q.done && q.found;
}

}  // namespace Pylonar::Rdp
