// EXPECT_RAISES(action, number, site): `action` must raise error `number` at
// `site` (ErrorSite{} for "the caller's").  A miss is a non-fatal failure, so
// a table of cases runs on.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/raise.h"

#define EXPECT_RAISES(action, expectedNumber, expectedSite)                \
  do {                                                                     \
    const auto raised_ = ::celljet::test_support::Raised([&] { action; }); \
    if (!raised_) {                                                        \
      ADD_FAILURE() << "nothing raised by " #action;                       \
    } else {                                                               \
      EXPECT_EQ(raised_->number, (expectedNumber)) << #action;             \
      EXPECT_EQ(raised_->site, (expectedSite)) << #action;                 \
    }                                                                      \
  } while (false)
