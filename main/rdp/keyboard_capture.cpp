/*
 * Matches the setting text exactly, including case, so an empty or unknown value gives false just
 * as Never does.
 */
#include "main/rdp/keyboard_capture.h"

#include "main/base/prefs.h"

namespace Pylonar::Rdp {

bool KeyboardCapture::Wanted(const std::string& setting, bool fullScreen) {
  if (setting == Always) return true;
  if (setting == FullScreenOnly) return fullScreen;
  return false;
}

bool KeyboardCapture::Wanted(bool fullScreen) {
  return Wanted(Base::Prefs::GetString(SettingKey, Default), fullScreen);
}

}  // namespace Pylonar::Rdp
