// A value or a PolygonizeError: how every core operation returns.
#pragma once

#include <utility>
#include <variant>

#include "errors/error.h"

namespace facetloom {

template <typename T>
class Expected {
 public:
  Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Expected(PolygonizeError error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &std::get<0>(data_); }
  const T* operator->() const { return &std::get<0>(data_); }
  T& operator*() & { return value(); }

  PolygonizeError& error() & { return std::get<1>(data_); }
  const PolygonizeError& error() const& { return std::get<1>(data_); }
  PolygonizeError&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, PolygonizeError> data_;
};

// Success or an error, for operations with no value.
using Status = std::optional<PolygonizeError>;

}  // namespace facetloom
