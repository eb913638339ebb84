#include "report/report.h"

namespace facetloom {

DiagnosticsReport create_report(std::uint64_t input_segment_count) {
  DiagnosticsReport r;
  r.input_segment_count = input_segment_count;
  return r;
}

std::string report_to_json(const DiagnosticsReport&) { return "{}"; }

}  // namespace facetloom
