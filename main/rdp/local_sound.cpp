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

void OnServer(pa_context* c, const pa_server_info* info, void* user) {
  auto* q = static_cast<Query*>(user);
  if (!info || !info->default_sink_name) {
    q->done = true;
    return;
  }
  pa_operation_unref(pa_context_get_sink_info_by_name(c, info->default_sink_name, OnSink, q));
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

}  // namespace Pylonar::Rdp
