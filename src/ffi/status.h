// FfiStatus: the int32 outcome of the C exports, and the mapping of errors to it.
#pragma once

#include <cstdint>

#include "errors/error.h"

namespace facetloom {

using FfiStatus = std::int32_t;

inline constexpr FfiStatus kStatusOk = 0;
inline constexpr FfiStatus kStatusNullOrOptions = 1;
inline constexpr FfiStatus kStatusImportFailed = 2;
inline constexpr FfiStatus kStatusSchemaExportFailed = 4;
inline constexpr FfiStatus kStatusEscapedFailure = 99;

// The status of an error value; the variant alone decides.
constexpr FfiStatus status_for_error(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgumentType: return 6;
    case ErrorKind::InvalidGeometry: return 7;
    case ErrorKind::InvalidBufferShape: return 5;
    case ErrorKind::UnsupportedOptionCombination: return 9;
    case ErrorKind::TopologyFailure: return 8;
    case ErrorKind::ZConflict: return 8;
    case ErrorKind::NodingValidationFailure: return 8;
    case ErrorKind::InternalInvariantViolation: return 10;
    case ErrorKind::ArrowError: return 11;
    case ErrorKind::NullPointer: return 12;
    case ErrorKind::Panic: return 12;
  }
  return 12;
}

}  // namespace facetloom
