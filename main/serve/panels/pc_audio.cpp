#include "main/serve/panels/pc_audio.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/serve/panels/pc_manage.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;

namespace {

constexpr const char* LogPrefix = "PC audio: ";

struct Device {
  uint32_t index = 0;
  std::string id, name;
  pa_cvolume volume{};
  bool mute = false;
};

struct Stream {
  uint32_t index = 0, sink = 0;
  std::string key, name;
  pa_cvolume volume{};
  bool mute = false;
};

int ToPercent(const pa_cvolume& v) {
  return static_cast<int>(std::lround(static_cast<double>(pa_cvolume_avg(&v)) * 100.0 / PA_VOLUME_NORM));
}

pa_cvolume WithPercent(pa_cvolume v, int percent) {
  const auto level = static_cast<pa_volume_t>(std::lround(std::clamp(percent, 0, 100) / 100.0 * PA_VOLUME_NORM));
  pa_cvolume_set(&v, v.channels ? v.channels : 1, level);
  return v;
}

// One connection to the sound server of this session; every call waits for its answer.
class Pulse {
 public:
  Pulse() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw std::runtime_error("no sound loop");
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Pylonar");
    pa_context_set_state_callback(ctx_, [](pa_context*, void* u) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0); }, loop_);
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_start(loop_);
    bool ok = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
      auto state = pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) ok = false;
      else pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) {
      Close();
      throw std::runtime_error("no sound server");
    }
  }
  ~Pulse() { Close(); }

  // Runs `start` (which returns an operation) under the loop lock and waits for it.
  void Wait(const std::function<pa_operation*()>& start) {
    pa_threaded_mainloop_lock(loop_);
    done_ = false;
    pa_operation* op = start();
    if (op) {
      while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !done_) pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  void Signal(bool finished) {
    if (finished) done_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
  }

  std::pair<std::string, std::string> Defaults() {
    std::pair<std::string, std::string> d;
    struct C { Pulse* p; std::pair<std::string, std::string>* d; } c{this, &d};
    Wait([&] {
      return pa_context_get_server_info(ctx_, [](pa_context*, const pa_server_info* i, void* u) {
        auto* cb = static_cast<C*>(u);
        if (i) *cb->d = {i->default_sink_name ? i->default_sink_name : "", i->default_source_name ? i->default_source_name : ""};
        cb->p->Signal(true);
      }, &c);
    });
    return d;
  }

  std::vector<Device> Sinks() {
    std::vector<Device> list;
    struct C { Pulse* p; std::vector<Device>* l; } c{this, &list};
    Wait([&] {
      return pa_context_get_sink_info_list(ctx_, [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        auto* cb = static_cast<C*>(u);
        if (i) cb->l->push_back(Device{i->index, i->name ? i->name : "", i->description ? i->description : "", i->volume, i->mute != 0});
        cb->p->Signal(eol != 0);
      }, &c);
    });
    return list;
  }

  std::vector<Device> Sources() {
    std::vector<Device> list;
    struct C { Pulse* p; std::vector<Device>* l; } c{this, &list};
    Wait([&] {
      return pa_context_get_source_info_list(ctx_, [](pa_context*, const pa_source_info* i, int eol, void* u) {
        auto* cb = static_cast<C*>(u);
        // The monitors of playback devices are not recording devices.
        if (i && i->monitor_of_sink == PA_INVALID_INDEX)
          cb->l->push_back(Device{i->index, i->name ? i->name : "", i->description ? i->description : "", i->volume, i->mute != 0});
        cb->p->Signal(eol != 0);
      }, &c);
    });
    return list;
  }

  std::vector<Stream> Streams() {
    std::vector<Stream> list;
    struct C { Pulse* p; std::vector<Stream>* l; } c{this, &list};
    Wait([&] {
      return pa_context_get_sink_input_info_list(ctx_, [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
        auto* cb = static_cast<C*>(u);
        if (i && cb->l->size() < PcAudio::MaxSessions) {
          const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
          const char* app = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME);
          std::string key = pid ? std::string(PcAudio::SessionPrefix) + pid
                                : std::string(PcAudio::SessionPrefixStream) + std::to_string(i->index);
          cb->l->push_back(Stream{i->index, i->sink, key, app ? app : (i->name ? i->name : ""), i->volume, i->mute != 0});
        }
        cb->p->Signal(eol != 0);
      }, &c);
    });
    return list;
  }

  // Runs a setter; true when the server accepted it.
  bool Set(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
    struct C { Pulse* p; bool ok = false; } c{this};
    Wait([&] {
      return start([](pa_context*, int success, void* u) {
        auto* cb = static_cast<C*>(u);
        cb->ok = success != 0;
        cb->p->Signal(true);
      }, &c);
    });
    return c.ok;
  }

  pa_context* Context() { return ctx_; }

 private:
  void Close() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool done_ = false;
};

const Device* Find(const std::vector<Device>& list, const std::string& id) {
  for (const auto& d : list)
    if (d.id == id) return &d;
  return nullptr;
}

Json DeviceList(const std::vector<Device>& list) {
  Json out = Json::array();
  for (size_t i = 0; i < list.size() && i < PcAudio::MaxDevices; ++i) out.push_back(Json{{"id", list[i].id}, {"name", list[i].name}});
  return out;
}

}  // namespace

Json PcAudio::State(const Json&) {
  Pulse pulse;
  auto [sinkName, sourceName] = pulse.Defaults();
  auto sinks = pulse.Sinks();
  auto sources = pulse.Sources();
  Json answer = PcManage::Ok();
  answer["outputs"] = DeviceList(sinks);
  answer["inputs"] = DeviceList(sources);
  if (const Device* sink = Find(sinks, sinkName)) {
    answer["output"] = Json{{"id", sink->id}, {"volume", ToPercent(sink->volume)}, {"mute", sink->mute}};
    Json sessions = Json::array();
    std::set<std::string> seen;
    for (const auto& s : pulse.Streams()) {
      if (s.sink != sink->index || !seen.insert(s.key).second) continue;
      sessions.push_back(Json{{"key", s.key}, {"name", s.name.empty() ? Json(nullptr) : Json(s.name)},
                              {"volume", ToPercent(s.volume)}, {"mute", s.mute}});
    }
    answer["sessions"] = sessions;
  }
  if (const Device* source = Find(sources, sourceName))
    answer["input"] = Json{{"id", source->id}, {"volume", ToPercent(source->volume)}, {"mute", source->mute}};
  return answer;
}

Json PcAudio::Set(const Json& request) {
  const std::string target = request.value("target", std::string(Output));
  std::optional<int> volume;
  if (Base::JsonFields::Number(request, "volume")) volume = std::clamp(Base::JsonFields::Int(request, "volume", 0), 0, 100);
  const std::optional<bool> mute = Base::JsonFields::FoundFlag(request, "mute");
  Pulse pulse;
  auto [sinkName, sourceName] = pulse.Defaults();
  const bool recording = target == Input;
  auto devices = recording ? pulse.Sources() : pulse.Sinks();
  const Device* device = Find(devices, recording ? sourceName : sinkName);
  if (!device) return PcManage::Error(PcError::NotFound);
  auto* ctx = pulse.Context();
  if (target == Output || target == Input) {
    bool ok = true;
    const std::string name = device->id;
    if (volume) {
      pa_cvolume v = WithPercent(device->volume, *volume);
      ok = pulse.Set([&](auto cb, void* u) {
        return recording ? pa_context_set_source_volume_by_name(ctx, name.c_str(), &v, cb, u)
                         : pa_context_set_sink_volume_by_name(ctx, name.c_str(), &v, cb, u);
      }) && ok;
    }
    if (mute)
      ok = pulse.Set([&](auto cb, void* u) {
        return recording ? pa_context_set_source_mute_by_name(ctx, name.c_str(), *mute, cb, u)
                         : pa_context_set_sink_mute_by_name(ctx, name.c_str(), *mute, cb, u);
      }) && ok;
    return ok ? PcManage::Ok() : PcManage::Error(PcError::Failed);
  }
  bool found = false;
  for (const auto& s : pulse.Streams()) {
    if (s.sink != device->index || s.key != target) continue;
    found = true;
    if (volume) {
      pa_cvolume v = WithPercent(s.volume, *volume);
      pulse.Set([&](auto cb, void* u) { return pa_context_set_sink_input_volume(ctx, s.index, &v, cb, u); });
    }
    if (mute) pulse.Set([&](auto cb, void* u) { return pa_context_set_sink_input_mute(ctx, s.index, *mute, cb, u); });
  }
  return found ? PcManage::Ok() : PcManage::Error(PcError::NotFound);
}

Json PcAudio::SetDefault(const Json& request) {
  const std::string id = request.value("id", std::string());
  if (id.empty()) return PcManage::Error(PcError::NotFound);
  Pulse pulse;
  auto* ctx = pulse.Context();
  const bool sink = Find(pulse.Sinks(), id) != nullptr;
  const bool source = !sink && Find(pulse.Sources(), id) != nullptr;
  if (!sink && !source) return PcManage::Error(PcError::Failed);
  bool ok = pulse.Set([&](auto cb, void* u) {
    return sink ? pa_context_set_default_sink(ctx, id.c_str(), cb, u) : pa_context_set_default_source(ctx, id.c_str(), cb, u);
  });
  Base::App::Log(std::string(LogPrefix) + "default " + (sink ? "output " : "input ") + id + (ok ? "" : " failed"));
  return ok ? PcManage::Ok() : PcManage::Error(PcError::Failed);
}

}  // namespace Pylonar::Companion
