// A fresh component for each test, under pinned settings: ANSI code page 1252 and the default
// locale ('.' decimal point, A4 paper unless the test asks for another); the environment's
// locale comes back after the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/component.h"
#include "platform/codepage.h"
#include "platform/locale_settings.h"

namespace korvane::test {

class FreshComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(9); }
  void TearDown() override {
    component_.reset();
    ResetLocale();
  }
  // Starts again with a new component; locale_paper is the locale's default paper (DMPAPER).
  void Make(int locale_paper) {
    component_.reset();
    SetSystemAnsiCodePage(1252);
    LocaleSettings s;
    s.decimal_separator = u'.';
    s.default_paper_size = locale_paper;
    SetLocale(s);
    component_ = std::make_unique<TBrambell2>();
  }
  std::unique_ptr<TBrambell2> component_;
};

}  // namespace korvane::test
