// Certified fixed-precision noding: snap every endpoint to the grid, make
// every grid point where a segment ends or two segments meet a hot pixel,
// split every segment at each hot pixel whose open square it passes through,
// then normalise and validate the pieces.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "noding/hot_pixel_grid.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"

namespace facetloom {

namespace {

constexpr const char* kNonFiniteReason = "coordinates must contain only finite XYZ values";
constexpr const char* kRangeReason = "coordinate exceeds the exact range of the configured fixed grid";

PolygonizeError range_error() { return PolygonizeError::invalid_geometry(kRangeReason); }

// Snaps one endpoint in place; checks z, then x, then y.
Status snap_endpoint(double& x, double& y, double z, double grid_size) {
  if (!std::isfinite(z)) return PolygonizeError::invalid_geometry(kNonFiniteReason);
  const auto gx = grid_coordinate(x, grid_size);
  if (!gx) return range_error();
  const auto gy = grid_coordinate(y, grid_size);
  if (!gy) return range_error();
  // Back through the integer, so a coordinate that rounds to zero is +0.0.
  x = static_cast<double>(*gx) * grid_size;
  y = static_cast<double>(*gy) * grid_size;
  return std::nullopt;
}

// Step 1: snapped, non-degenerate, normalised segments.
Status snap_endpoints(std::vector<Segment>& segments, double grid_size) {
  for (Segment& s : segments) {
    if (auto e = snap_endpoint(s.x0, s.y0, s.z0, grid_size)) return e;
    if (auto e = snap_endpoint(s.x1, s.y1, s.z1, grid_size)) return e;
  }
  std::erase_if(segments, [](const Segment& s) { return s.x0 == s.x1 && s.y0 == s.y1; });
  normalize_segments(segments);
  return std::nullopt;
}

using SegmentEntry = std::pair<IndexBox, std::size_t>;
using SegmentTree = bgi::rtree<SegmentEntry, bgi::quadratic<16>>;

IndexBox envelope(const Segment& s) {
  const Box b = segment_box(s);
  return IndexBox(IndexPoint(b.min_x, b.min_y), IndexPoint(b.max_x, b.max_y));
}

// Step 2: the ascending, duplicate-free hot-pixel list.
Expected<std::vector<GridPoint>> find_hot_pixels(const std::vector<Segment>& segments, double grid_size,
                                                 SnapRoundOutput& out) {
  std::vector<GridPoint> points;
  points.reserve(segments.size() * 2);
  for (const Segment& s : segments) {
    const auto a = grid_point_of(s.x0, s.y0, grid_size);
    const auto b = grid_point_of(s.x1, s.y1, grid_size);
    if (!a || !b) return range_error();
    points.push_back(*a);
    points.push_back(*b);
  }

  std::vector<SegmentEntry> entries;
  entries.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) entries.emplace_back(envelope(segments[i]), i);
  const SegmentTree tree(entries.begin(), entries.end());

  std::vector<SegmentEntry> found;
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    found.clear();
    tree.query(bgi::intersects(entries[i].first), std::back_inserter(found));
    later.clear();
    for (const SegmentEntry& e : found) {
      if (e.second > i) later.push_back(e.second);
    }
    std::sort(later.begin(), later.end());
    for (std::size_t j : later) {
      ++out.work.candidate_pairs;
      ++out.work.exact_intersection_calls;
      const SegmentIntersection hit = intersect_segments(segments[i], segments[j]);
      if (hit.kind == IntersectionKind::None) continue;
      ++out.intersections_found;
      if (hit.kind == IntersectionKind::Point) {
        const auto p = grid_point_of(hit.point.x, hit.point.y, grid_size);
        if (!p) return range_error();
        points.push_back(*p);
      } else {
        const auto s = grid_point_of(hit.start.x, hit.start.y, grid_size);
        if (!s) return range_error();
        points.push_back(*s);
        const auto e = grid_point_of(hit.end.x, hit.end.y, grid_size);
        if (!e) return range_error();
        points.push_back(*e);
      }
    }
  }

  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

struct Vertex {
  double x, y, z;
};

// Step 3: splits every segment at the hot pixels it passes through.
Expected<std::vector<Segment>> split_at_hot_pixels(const std::vector<Segment>& segments,
                                                   const std::vector<GridPoint>& pixels,
                                                   const HotPixelConfig& config, SnapRoundOutput& out) {
  const double g = config.grid_size;
  const std::vector<PixelEntry> pixel_entries = hot_pixel_point_entries(pixels);
  const PixelTree pixel_tree(pixel_entries.begin(), pixel_entries.end());

  std::vector<Segment> pieces;
  pieces.reserve(segments.size());
  std::vector<std::pair<__int128, Vertex>> keyed;
  for (const Segment& s : segments) {
    const auto a = grid_point_of(s.x0, s.y0, g);
    const auto b = grid_point_of(s.x1, s.y1, g);
    if (!a || !b) return range_error();

    const std::vector<std::size_t> candidates = pixels_in_box(
        pixel_tree, static_cast<double>(std::min(a->gx, b->gx)) - 1.0,
        static_cast<double>(std::min(a->gy, b->gy)) - 1.0, static_cast<double>(std::max(a->gx, b->gx)) + 1.0,
        static_cast<double>(std::max(a->gy, b->gy)) + 1.0);

    // Each vertex is keyed once by grid_direction_order and sorted by key.
    const GridDirectionOrder order(g, *a, *b);
    keyed.clear();
    keyed.push_back({order.key(s.x0, s.y0), Vertex{s.x0, s.y0, s.z0}});
    keyed.push_back({order.key(s.x1, s.y1), Vertex{s.x1, s.y1, s.z1}});
    for (std::size_t index : candidates) {
      const GridPoint& p = pixels[index];
      if (!hot_pixel_hit(p, *a, *b)) continue;
      Vertex v;
      if (p == *a) {
        v = Vertex{s.x0, s.y0, s.z0};
      } else if (p == *b) {
        v = Vertex{s.x1, s.y1, s.z1};
      } else {
        const double x = static_cast<double>(p.gx) * g, y = static_cast<double>(p.gy) * g;
        v = Vertex{x, y, z_on_segment(s, x, y, config.z_policy)};
      }
      keyed.push_back({order.key(v.x, v.y), v});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& u, const auto& v) { return u.first < v.first; });

    // Drop each vertex at the position of the one kept before it.
    std::size_t kept = 1;
    for (std::size_t k = 1; k < keyed.size(); ++k) {
      const Vertex& prev = keyed[kept - 1].second;
      if (keyed[k].second.x == prev.x && keyed[k].second.y == prev.y) continue;
      keyed[kept++] = keyed[k];
    }
    keyed.resize(kept);
    out.work.split_events += kept - 2;

    for (std::size_t k = 0; k + 1 < kept; ++k) {
      const Vertex& p = keyed[k].second;
      const Vertex& q = keyed[k + 1].second;
      if (p.x == q.x && p.y == q.y) continue;
      pieces.push_back(Segment{p.x, p.y, p.z, q.x, q.y, q.z, s.line_id});
    }
  }
  return pieces;
}

}  // namespace

Expected<SnapRoundOutput> snap_round_hot_pixels(const HotPixelConfig& config, std::vector<Segment> segments) {
  SnapRoundOutput out;
  if (auto e = snap_endpoints(segments, config.grid_size)) return std::move(*e);

  auto pixels = find_hot_pixels(segments, config.grid_size, out);
  if (!pixels) return std::move(pixels).error();

  auto pieces = split_at_hot_pixels(segments, *pixels, config, out);
  if (!pieces) return std::move(pieces).error();

  out.segments = std::move(pieces).value();
  normalize_segments(out.segments);
  if (auto e = validate_noding(out.segments)) return std::move(*e);
  return out;
}

}  // namespace facetloom
