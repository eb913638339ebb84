// Text forms of f64 values built from the shortest round-trip digits.
#pragma once

#include <string>

namespace facetloom {

// Plain decimal, never an exponent: "1", "1.5", "-0", "0.0000001", 1e21 as a 1
// followed by 21 zeros; "NaN", "inf" and "-inf" for the non-finite values.
std::string float_to_plain_text(double value);

// The form of f64 values in error texts: the shortest digits that read back
// to the same value, laid out plain (as float_to_plain_text) for magnitudes
// from 1e-7 up to below 1e22, and in exponent notation with an explicit
// exponent sign beyond, so that no value runs to dozens or hundreds of
// digits ("1e+300", "-2.5e-12"); "NaN", "inf" and "-inf" for the
// non-finite values.
std::string float_to_message_text(double value);

// The report's number form: plain with at least one fraction digit for
// magnitudes in [1e-5, 1e16) and for zero ("0.0", "-0.0", "12.5"), otherwise
// exponent notation with an explicit exponent sign ("1e+20", "1.5e-7");
// "null" for NaN and the infinities.
std::string float_to_report_text(double value);

}  // namespace facetloom
