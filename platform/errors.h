// The engine's one exception type and the formatter for its message patterns.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane {

// Every failure of the engine, the platform layer and the application is this type.
// The message is UTF-8. A wrapped failure reads: outer text, '\r', inner message.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// One argument of a message pattern: an integer or a text.
class FormatArg {
 public:
  FormatArg(int v) : is_text_(false), number_(v) {}
  FormatArg(unsigned v) : is_text_(false), number_(v) {}
  FormatArg(long v) : is_text_(false), number_(v) {}
  FormatArg(unsigned long v) : is_text_(false), number_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : is_text_(false), number_(v) {}
  FormatArg(unsigned long long v) : is_text_(false), number_(static_cast<int64_t>(v)) {}
  FormatArg(std::string_view v) : is_text_(true), text_(v) {}
  FormatArg(const char* v) : is_text_(true), text_(v) {}
  FormatArg(const std::string& v) : is_text_(true), text_(v) {}

  bool IsText() const { return is_text_; }
  int64_t Number() const { return number_; }
  std::string_view Text() const { return text_; }

 private:
  bool is_text_;
  int64_t number_ = 0;
  std::string_view text_;
};

// Expands %d, %s, %x/%X with an optional precision (%.2X, %.4X, %.8X, %.8D) and %%.
// The pattern is always a literal of the program; file or user text goes in as an argument.
std::string FormatMessage(std::string_view pattern, std::initializer_list<FormatArg> args);

[[noreturn]] void Raise(std::string message);
[[noreturn]] void Raise(std::string_view pattern, std::initializer_list<FormatArg> args);

// "outer\rinner": the wrapping form of the engine's messages.
std::string WrapMessage(std::string_view outer, std::string_view inner);

}  // namespace korvane
