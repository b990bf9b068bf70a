// The updater's error value: its text is what the till window's title shows.
#pragma once
#include <string>
#include <utility>

namespace till::updater {

struct UpdateError {
  UpdateError(std::string text) : message(std::move(text)) {}  // NOLINT: implicit by design
  std::string message;
};

}  // namespace till::updater
