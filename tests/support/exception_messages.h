// Running a piece of test code and taking the engine's message from what it raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/errors.h"

namespace korvane::test {

// The message of the korvane::Exception f raises; "" when it raises nothing.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// The message of the korvane::Exception f raises; "(no exception)" when it raises nothing, so
// that the comparison that follows shows the miss.
inline std::string ExpectMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// The message of the korvane::Exception fn must raise; a test failure and "" when it does not.
template <typename Fn>
std::string ExpectRaises(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace korvane::test
