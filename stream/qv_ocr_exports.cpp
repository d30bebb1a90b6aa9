// The qv_ocr, qv_uia and qv_uia_text_at exports. No exception leaves them.
#define PYLONAR_STREAM_BUILD 1
#include "stream/qv_ocr.h"

#include <cstring>

#include "stream/ocr.h"
#include "stream/uia.h"

using namespace Pylonar::Stream;

extern "C" {

int32_t qv_ocr(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, char* out, int32_t out_length) {
  try {
    return RunOcr(bgra, width, height, stride, out, out_length);
  } catch (...) {
    return -1;
  }
}

int32_t qv_uia(const char* op, const char* window, const char* name, const char* id, const char* role,
               const char* text, int32_t x, int32_t y, char* out, int32_t out_length) {
  std::string answer;
  try {
    UiaQuery q;
    q.op = op ? op : "";
    q.window = window ? window : "";
    q.name = name ? name : "";
    q.id = id ? id : "";
    q.role = role ? role : "";
    q.text = text ? text : "";
    q.x = x;
    q.y = y;
    answer = RunUia(q);
  } catch (...) {
    answer = "{\"ok\":false,\"why\":\"failed\"}";
  }
  if (!out || out_length < 0 || static_cast<size_t>(out_length) < answer.size() + 1) return -3;
  std::memcpy(out, answer.c_str(), answer.size() + 1);
  return static_cast<int32_t>(answer.size());
}

int32_t qv_uia_text_at(int32_t x, int32_t y, int32_t* rect) {
  try {
    return UiaTextAt(x, y, rect);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
