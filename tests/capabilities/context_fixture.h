// One application context for all tests of a program: it is read-only once built.
#pragma once
#include "capabilities/app_context.h"

namespace till::capabilities::testing {

inline const AppContext& context() {
  static const AppContext built = build_app_context(AssetTable::embedded());
  return built;
}

}  // namespace till::capabilities::testing
