#include "utils/soa.h"

namespace facetloom {

RingSoa build_ring_soa(const Ring& coords) {
  RingSoa soa;
  const std::size_t n = coords.size();
  soa.vertex_count = n;
  if (n == 0) return soa;
  const std::size_t padded = (n + 3) / 4 * 4;
  soa.x.resize(padded);
  soa.y.resize(padded);
  for (std::size_t i = 0; i < n; ++i) {
    soa.x[i] = coords[i].x;
    soa.y[i] = coords[i].y;
  }
  for (std::size_t i = n; i < padded; ++i) {
    soa.x[i] = coords[n - 1].x;
    soa.y[i] = coords[n - 1].y;
  }
  return soa;
}

}  // namespace facetloom
