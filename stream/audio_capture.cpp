#include "stream/audio_capture.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/utf.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {

const char* const VirtualSpeakerNames[5] = {"Steam Streaming Speakers", "CABLE Input", "VB-Audio",
                                             "Virtual Audio", "Virtual Speaker"};

namespace {

constexpr int StartWaitMs = 5000;
constexpr int OpWaitMs = 3000;
constexpr int64_t DeviceCheckMs = 1000;
constexpr int64_t SpeakerRetryMs = 5000;
constexpr int64_t MaxDelayUs = 2'000'000;
constexpr int ProcessRate = 48000;
// The null sink this library loads when no virtual speaker exists.
constexpr const char* OwnSpeakerSink = "pylonar_virtual_speaker";

int64_t NowMs() { return Sys::TickMs(); }

// One PulseAudio connection driven by the calling thread (no thread of its own).
class Pulse {
 public:
  ~Pulse() { Close(); }
  bool Connect() {
    Close();
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "pylonar-stream");
    if (!ctx_) return false;
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    int64_t end = NowMs() + OpWaitMs;
    while (NowMs() < end) {
      pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(st)) return false;
      Iterate(50);
    }
    return false;
  }
  void Close() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    if (loop_) {
      pa_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
  bool Good() const { return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }
  pa_context* Ctx() const { return ctx_; }
  // Runs the loop for at most `ms` milliseconds (returns after the first dispatch).
  void Iterate(int ms) {
    if (!loop_) return;
    if (pa_mainloop_prepare(loop_, ms * 1000) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
  }
  // Waits for an operation to end (bounded); false when it did not complete.
  bool Wait(pa_operation* op) {
    if (!op) return false;
    int64_t end = NowMs() + OpWaitMs;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && NowMs() < end && Good()) Iterate(50);
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  bool DefaultSink(std::string* name) {
    struct R {
      std::string name;
      bool got = false;
    } r;
    auto cb = [](pa_context*, const pa_server_info* i, void* u) {
      auto* rr = static_cast<R*>(u);
      if (i && i->default_sink_name) {
        rr->name = i->default_sink_name;
        rr->got = true;
      }
    };
    if (!Wait(pa_context_get_server_info(ctx_, cb, &r)) || !r.got) return false;
    *name = r.name;
    return !name->empty();
  }

  struct Sink {
    uint32_t index = PA_INVALID_INDEX;
    std::string name, description, monitor;
    uint32_t rate = 0;
    uint8_t channels = 0;
    pa_sink_state_t state = PA_SINK_INVALID_STATE;
    uint32_t module = PA_INVALID_INDEX;
  };
  static void FillSink(const pa_sink_info* i, Sink* s) {
    s->index = i->index;
    s->name = i->name ? i->name : "";
    s->description = i->description ? i->description : "";
    s->monitor = i->monitor_source_name ? i->monitor_source_name : "";
    s->rate = i->sample_spec.rate;
    s->channels = i->sample_spec.channels;
    s->state = i->state;
    s->module = i->owner_module;
  }
  bool SinkByName(const std::string& name, Sink* out) {
    struct R {
      Sink s;
      bool got = false;
    } r;
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* u) {
      auto* rr = static_cast<R*>(u);
      if (eol == 0 && i) {
        FillSink(i, &rr->s);
        rr->got = true;
      }
    };
    if (!Wait(pa_context_get_sink_info_by_name(ctx_, name.c_str(), cb, &r)) || !r.got) return false;
    *out = r.s;
    return true;
  }
  bool Sinks(std::vector<Sink>* out) {
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* u) {
      if (eol == 0 && i) {
        Sink s;
        FillSink(i, &s);
        static_cast<std::vector<Sink>*>(u)->push_back(s);
      }
    };
    return Wait(pa_context_get_sink_info_list(ctx_, cb, out));
  }
  bool SetDefaultSink(const std::string& name) {
    struct R {
      bool ok = false;
    } r;
    auto cb = [](pa_context*, int success, void* u) { static_cast<R*>(u)->ok = success != 0; };
    return Wait(pa_context_set_default_sink(ctx_, name.c_str(), cb, &r)) && r.ok;
  }
  uint32_t LoadModule(const char* name, const std::string& args) {
    uint32_t idx = PA_INVALID_INDEX;
    auto cb = [](pa_context*, uint32_t index, void* u) { *static_cast<uint32_t*>(u) = index; };
    if (!Wait(pa_context_load_module(ctx_, name, args.c_str(), cb, &idx))) return PA_INVALID_INDEX;
    return idx;
  }
  void UnloadModule(uint32_t index) {
    auto cb = [](pa_context*, int, void*) {};
    Wait(pa_context_unload_module(ctx_, index, cb, nullptr));
  }

  struct Input {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    uint32_t pid = 0;
  };
  bool Inputs(std::vector<Input>* out) {
    auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
      if (eol != 0 || !i) return;
      Input in;
      in.index = i->index;
      in.sink = i->sink;
      const char* p = i->proplist ? pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
      if (p) in.pid = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
      static_cast<std::vector<Input>*>(u)->push_back(in);
    };
    return Wait(pa_context_get_sink_input_info_list(ctx_, cb, out));
  }
  bool MonitorOfSink(uint32_t sinkIndex, std::string* monitor) {
    struct R {
      std::string m;
      bool got = false;
    } r;
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* u) {
      auto* rr = static_cast<R*>(u);
      if (eol == 0 && i && i->monitor_source_name) {
        rr->m = i->monitor_source_name;
        rr->got = true;
      }
    };
    if (!Wait(pa_context_get_sink_info_by_index(ctx_, sinkIndex, cb, &r)) || !r.got) return false;
    *monitor = r.m;
    return true;
  }

  // A record stream on `source`; `monitorInput` names a sink input to record alone.
  pa_stream* Record(const std::string& source, const pa_sample_spec& sampleFormat, uint32_t monitorInput) {
    pa_stream* s = pa_stream_new(ctx_, "pylonar capture", &sampleFormat, nullptr);
    if (!s) return nullptr;
    if (monitorInput != PA_INVALID_INDEX) pa_stream_set_monitor_stream(s, monitorInput);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &sampleFormat));  // 20 ms packets
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) {
      pa_stream_unref(s);
      return nullptr;
    }
    int64_t end = NowMs() + OpWaitMs;
    while (NowMs() < end && Good()) {
      pa_stream_state_t st = pa_stream_get_state(s);
      if (st == PA_STREAM_READY) return s;
      if (!PA_STREAM_IS_GOOD(st)) break;
      Iterate(50);
    }
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    return nullptr;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

void CloseStream(pa_stream*& s) {
  if (!s) return;
  pa_stream_disconnect(s);
  pa_stream_unref(s);
  s = nullptr;
}

// The delay of a record stream: what the source and the stream's buffer hold.
bool StreamDelay(pa_stream* s, int64_t* us) {
  pa_usec_t v = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &v, &negative) < 0) return false;
  *us = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// Picks and takes a virtual speaker: an existing sink whose description names one (best
// preference first, the first listed among equals), else a null sink loaded for the capture.
struct SpeakerTaken {
  bool taken = false;
  std::string id;
  uint32_t module = PA_INVALID_INDEX;  // loaded by this capture ("enabled" by it)
  std::string seen;
};

SpeakerTaken TakeVirtualSpeaker(Pulse& pa) {
  SpeakerTaken t;
  std::vector<Pulse::Sink> sinks;
  pa.Sinks(&sinks);
  const Pulse::Sink* best = nullptr;
  int bestRank = 99;
  for (const auto& s : sinks) {
    if (!t.seen.empty()) t.seen += "; ";
    t.seen += s.description + (s.state == PA_SINK_SUSPENDED ? " (off)" : " (on)");
    int r = VirtualSpeakerRank(s.description);
    if (r >= 0 && r < bestRank) {
      bestRank = r;
      best = &s;
    }
  }
  std::string id;
  if (best) {
    id = best->name;
  } else {
    // None present: make one (the counterpart of enabling a hidden speaker device).
    std::string args = std::string("sink_name=") + OwnSpeakerSink +
                       " sink_properties='device.description=\"" + VirtualSpeakerNames[4] + "\"'";
    t.module = pa.LoadModule("module-null-sink", args);
    if (t.module == PA_INVALID_INDEX) return t;
    id = OwnSpeakerSink;
  }
  if (pa.SetDefaultSink(id)) {
    t.taken = true;
    t.id = id;
  } else if (t.module != PA_INVALID_INDEX) {
    pa.UnloadModule(t.module);
    t.module = PA_INVALID_INDEX;
  }
  return t;
}

std::string ProcessImageName(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n <= 0) {
    // The executable link needs the right to trace; the command name is readable by all.
    std::snprintf(path, sizeof path, "/proc/%u/comm", pid);
    std::ifstream f(path);
    std::string comm;
    if (f && std::getline(f, comm) && !comm.empty()) return comm;
    return "?";
  }
  buf[n] = 0;
  std::string s(buf);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

uint32_t ParentOf(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return 0;
  size_t close = line.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  uint32_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

int VirtualSpeakerRank(const std::string& description) {
  for (int k = 0; k < 5; ++k)
    if (description.find(VirtualSpeakerNames[k]) != std::string::npos) return k;
  return -1;
}

int16_t FloatToPcm(float v) {
  if (!(v >= -1.0f)) v = (v != v) ? 0.0f : -1.0f;  // NaN reads as silence
  if (v > 1.0f) v = 1.0f;
  return static_cast<int16_t>(v * 32767.0f);
}

void ConvertToStereo(const float* in, int channels, size_t frames, bool silent, int16_t* out) {
  for (size_t i = 0; i < frames; ++i) {
    if (silent || channels < 1) {
      out[2 * i] = out[2 * i + 1] = 0;
      continue;
    }
    const float* f = in + i * static_cast<size_t>(channels);
    out[2 * i] = FloatToPcm(f[0]);
    out[2 * i + 1] = FloatToPcm(channels > 1 ? f[1] : f[0]);
  }
}

bool InProcessTree(uint32_t pid, uint32_t root) {
  if (pid == 0 || root == 0) return false;
  for (int step = 0; step < 64 && pid > 1; ++step) {
    if (pid == root) return true;
    pid = ParentOf(pid);
  }
  return pid == root;
}

AudioCapture* AudioCapture::Start(PcmFn callback, void* user, const Options& options, int32_t* rate) {
  if (!callback) return nullptr;
  if (options.kind != CaptureKind::System && options.pid == 0) return nullptr;
  auto* c = new AudioCapture();
  c->callback_ = callback;
  c->user_ = user;
  c->options_ = options;
  try {
    c->thread_ = std::thread([c] {
      if (c->options_.kind == CaptureKind::System)
        c->RunSystem();
      else
        c->RunProcess();
    });
  } catch (...) {
    delete c;  // no thread: no handle
    return nullptr;
  }
  int64_t end = NowMs() + StartWaitMs;
  while (NowMs() < end) {
    {
      std::lock_guard<std::mutex> lock(c->startedMu_);
      if (c->started_) break;
    }
    Sys::SleepMs(5);
  }
  if (!c->running_.load()) {
    Stop(c);
    return nullptr;
  }
  if (rate) *rate = c->rate_.load();
  return c;
}

void AudioCapture::Stop(AudioCapture* c) {
  if (!c) return;
  c->stop_.exchange(true);
  if (c->thread_.joinable()) c->thread_.join();
  delete c;
}

void AudioCapture::SetText(std::string* field, const std::string& value) {
  std::lock_guard<std::mutex> lock(textMu_);
  *field = value;
}

std::string AudioCapture::Info(int32_t* reopens, int64_t* frames) {
  if (reopens) *reopens = reopens_.load();
  if (frames) *frames = delivered_.load();
  std::lock_guard<std::mutex> lock(textMu_);
  if (options_.kind != CaptureKind::System) return deviceText_;
  return deviceOpen_ ? deviceName_ : infoText_;
}

int32_t AudioCapture::TakeDelay(int32_t* averageUs, int32_t* maxUs) {
  int32_t n = delayCount_.exchange(0);
  int64_t sum = delaySum_.exchange(0);
  int32_t mx = delayMax_.exchange(0);
  if (averageUs) *averageUs = n > 0 ? static_cast<int32_t>(sum / n) : 0;
  if (maxUs) *maxUs = mx;
  return n;
}

void AudioCapture::AddDelay(int64_t us) {
  if (us < 0 || us > MaxDelayUs) return;
  delaySum_.fetch_add(us);
  delayCount_.fetch_add(1);
  int32_t v = static_cast<int32_t>(us);
  int32_t cur = delayMax_.load();
  while (v > cur && !delayMax_.compare_exchange_weak(cur, v)) {
  }
}

void AudioCapture::RunSystem() {
  Pulse pa;
  auto signalStarted = [this] {
    std::lock_guard<std::mutex> lock(startedMu_);
    started_ = true;
  };
  if (!pa.Connect()) {
    signalStarted();  // the running flag stays clear: the start fails
    return;
  }
  std::string previousDefault;
  SpeakerTaken speaker;
  auto speakerInfo = [&](const char* withText, const char* withoutText) {
    SetText(&infoText_, std::string(speaker.taken ? withText : withoutText) +
                            (speaker.seen.empty() ? "(no output devices)" : speaker.seen));
  };
  if (options_.phoneOnly) {
    std::string before;
    pa.DefaultSink(&before);
    speaker = TakeVirtualSpeaker(pa);
    if (speaker.taken && before != speaker.id) previousDefault = before;
    speakerInfo("phone only: took a virtual speaker; seen: ", "phone only, but no virtual speaker among: ");
  }

  pa_stream* stream = nullptr;
  int channels = 0;
  std::string openSink;
  auto open = [&]() -> bool {
    CloseStream(stream);
    openSink.clear();
    std::string def;
    Pulse::Sink sink;
    if (!pa.DefaultSink(&def) || !pa.SinkByName(def, &sink) || sink.monitor.empty() || sink.channels < 1)
      return false;
    rate_.store(static_cast<int32_t>(sink.rate));  // the last rate read from a device
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, sink.rate, sink.channels};
    stream = pa.Record(sink.monitor, sampleFormat, PA_INVALID_INDEX);
    if (!stream) return false;
    channels = sink.channels;
    openSink = def;
    std::lock_guard<std::mutex> lock(textMu_);
    deviceText_ = def;
    deviceName_ = sink.description;
    deviceOpen_ = true;
    return true;
  };
  auto markClosed = [&] {
    std::lock_guard<std::mutex> lock(textMu_);
    deviceOpen_ = false;
  };
  if (!open()) markClosed();
  running_.store(true);
  signalStarted();

  std::vector<int16_t> pcm;
  int64_t lastCheck = NowMs(), lastSpeakerTry = NowMs();
  while (!stop_.load()) {
    pa.Iterate(100);
    bool readError = !pa.Good();
    while (stream && !readError) {
      if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        readError = true;
        break;
      }
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        readError = true;
        break;
      }
      if (bytes == 0) break;
      size_t frameBytes = sizeof(float) * static_cast<size_t>(channels);
      size_t frames = bytes / frameBytes;
      bool silent = data == nullptr;  // a hole in the stream
      if (!silent) {
        int64_t d = 0;
        if (StreamDelay(stream, &d)) AddDelay(d);
      }
      if (pcm.size() < frames * 2) pcm.resize(frames * 2);
      ConvertToStereo(static_cast<const float*>(data), channels, frames, silent, pcm.data());
      pa_stream_drop(stream);
      if (!silent) delivered_.fetch_add(static_cast<int64_t>(frames));
      if (frames > 0) callback_(user_, pcm.data(), static_cast<int32_t>(frames));
    }
    int64_t now = NowMs();
    if (!readError && now - lastCheck <= DeviceCheckMs) continue;
    lastCheck = now;
    if (!pa.Good()) {
      // The server went away: connect again (the sinks may be back later).
      CloseStream(stream);
      markClosed();
      if (!pa.Connect()) continue;
    }
    // No output at all: a virtual speaker gives the capture something to follow.
    if (!stream && !speaker.taken && now - lastSpeakerTry > SpeakerRetryMs) {
      lastSpeakerTry = now;
      speaker = TakeVirtualSpeaker(pa);
      speakerInfo("took a virtual speaker; seen: ", "no virtual speaker among: ");
    }
    if (!readError && stream) {
      std::string def;
      if (pa.DefaultSink(&def) && def == openSink) continue;
    }
    bool wasOpen = stream != nullptr;
    if (!open()) markClosed();
    if (wasOpen || stream) reopens_.fetch_add(1);
  }

  CloseStream(stream);
  if (pa.Good()) {
    if (!previousDefault.empty()) pa.SetDefaultSink(previousDefault);
    if (speaker.taken && speaker.module != PA_INVALID_INDEX) pa.UnloadModule(speaker.module);
  }
}

void AudioCapture::RunProcess() {
  Pulse pa;
  bool ok = pa.Connect();
  if (ok) {
    rate_.store(ProcessRate);
    char text[256];
    if (options_.kind == CaptureKind::ExceptProcess)
      std::snprintf(text, sizeof text, "all but process %u (this app)", options_.pid);
    else
      std::snprintf(text, sizeof text, "process %u (%s)", options_.pid, ProcessImageName(options_.pid).c_str());
    SetText(&deviceText_, text);
    running_.store(true);
  }
  {
    std::lock_guard<std::mutex> lock(startedMu_);
    started_ = true;
  }
  if (!ok) return;

  // One monitor stream per sink input of the chosen processes, each with its own queue; the
  // thread mixes them at the pace of the clock (zeros when nothing plays).
  struct Source {
    pa_stream* stream = nullptr;
    std::vector<int16_t> queue;
  };
  std::map<uint32_t, Source> sources;
  const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, ProcessRate, 2};
  const size_t MaxQueue = ProcessRate / 5 * 2;  // 200 ms
  const int64_t LeadFrames = ProcessRate / 50;  // output runs 20 ms behind the clock
  bool failed = false;
  int64_t startUs = Sys::Counter() / (Sys::Frequency() / 1'000'000);
  int64_t produced = 0, lastScan = -1'000'000;
  std::vector<int16_t> mix;
  while (!stop_.load()) {
    pa.Iterate(20);
    if (failed) continue;
    if (!pa.Good()) {
      // Nothing more is delivered until the capture is stopped.
      failed = true;
      reopens_.fetch_add(1);
      for (auto& [i, s] : sources) CloseStream(s.stream);
      continue;
    }
    int64_t now = NowMs();
    if (now - lastScan >= 250) {
      lastScan = now;
      std::vector<Pulse::Input> inputs;
      if (pa.Inputs(&inputs)) {
        std::map<uint32_t, uint32_t> wanted;  // input -> sink
        for (const auto& in : inputs) {
          bool inTree = in.pid != 0 && InProcessTree(in.pid, options_.pid);
          bool want = options_.kind == CaptureKind::OnlyProcess ? inTree : !inTree;
          if (want) wanted[in.index] = in.sink;
        }
        for (auto it = sources.begin(); it != sources.end();) {
          if (!wanted.count(it->first) || !it->second.stream) {
            CloseStream(it->second.stream);
            it = sources.erase(it);
          } else {
            ++it;
          }
        }
        for (const auto& [input, sink] : wanted) {
          if (sources.count(input)) continue;
          std::string monitor;
          if (!pa.MonitorOfSink(sink, &monitor)) continue;
          pa_stream* s = pa.Record(monitor, sampleFormat, input);
          if (s) sources[input].stream = s;
        }
      }
    }
    for (auto& [input, src] : sources) {
      while (src.stream && pa_stream_get_state(src.stream) == PA_STREAM_READY) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(src.stream, &data, &bytes) < 0 || bytes == 0) break;
        size_t n = bytes / 2;
        if (!data) {
          src.queue.insert(src.queue.end(), n, 0);
        } else {
          int64_t d = 0;
          if (StreamDelay(src.stream, &d)) AddDelay(d);
          const auto* p = static_cast<const int16_t*>(data);
          src.queue.insert(src.queue.end(), p, p + n);
        }
        pa_stream_drop(src.stream);
      }
      if (src.queue.size() > MaxQueue) src.queue.erase(src.queue.begin(), src.queue.end() - MaxQueue);
    }
    int64_t nowUs = Sys::Counter() / (Sys::Frequency() / 1'000'000);
    int64_t due = (nowUs - startUs) * ProcessRate / 1'000'000 - LeadFrames - produced;
    if (due <= 0) continue;
    due = std::min<int64_t>(due, ProcessRate / 5);
    mix.assign(static_cast<size_t>(due) * 2, 0);
    for (auto& [input, src] : sources) {
      size_t take = std::min(src.queue.size(), mix.size());
      for (size_t i = 0; i < take; ++i)
        mix[i] = static_cast<int16_t>(std::clamp<int32_t>(mix[i] + src.queue[i], -32768, 32767));
      src.queue.erase(src.queue.begin(), src.queue.begin() + static_cast<std::ptrdiff_t>(take));
    }
    produced += due;
    bool loud = std::any_of(mix.begin(), mix.end(), [](int16_t v) { return v < -16 || v > 16; });
    if (loud) delivered_.fetch_add(due);
    callback_(user_, mix.data(), static_cast<int32_t>(due));
  }
  for (auto& [i, s] : sources) CloseStream(s.stream);
}

bool DefaultOutput(std::string* id) {
  Pulse pa;
  return pa.Connect() && pa.DefaultSink(id);
}

int RestoreDefaultOutput(const std::string& id) {
  if (id.empty()) return 0;
  Pulse pa;
  if (!pa.Connect()) return -1;
  std::string current;
  bool haveDefault = pa.DefaultSink(&current);
  if (haveDefault && current == id) return 2;
  Pulse::Sink target;
  if (!pa.SinkByName(id, &target)) return 0;
  if (haveDefault) {
    Pulse::Sink cur;
    if (!pa.SinkByName(current, &cur) || VirtualSpeakerRank(cur.description) < 0) return 3;
  }
  if (!pa.SetDefaultSink(id)) return -1;
  std::string now;
  return pa.DefaultSink(&now) && now == id ? 1 : -1;
}

std::string Utf16ToUtf8(const uint16_t* s) {
  if (!s) return {};
  size_t n = 0;
  while (n < 65536 && s[n] != 0) ++n;
  std::u16string units(s, s + n);
  return ::Pylonar::Sys::Utf16ToUtf8(units);
}

void Utf8ToUtf16(const std::string& s, uint16_t* out, int32_t length) {
  if (!out || length < 1) return;
  const std::u16string units = ::Pylonar::Sys::Utf8ToUtf16(s);
  size_t n = std::min(units.size(), static_cast<size_t>(length - 1));
  // Never leave half of a surrogate pair at the end.
  if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
}

}  // namespace Pylonar::Stream
