// The whole pipeline on generated line work: random segments, random
// polylines, a perturbed street grid and many nested or touching squares go
// through polygonize_segments with node_input under several option sets, and
// every result is checked against invariants that no single stage can see on
// its own: ring shape and orientation, line ids that belong to the graph edge
// they describe, valid and pairwise interior-disjoint polygons, the area of a
// grid's bounding face, provenance, and output that does not depend on the
// thread count, the input order or the direction of the input segments.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/multiprecision/cpp_int.hpp>

#include "options/options.h"
#include "polygonizer/ingest.h"
#include "polygonizer/polygonizer.h"
#include "utils/orient2d.h"
#include "utils/ring_area.h"
#include "exact_polygon_oracle.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

namespace bg = boost::geometry;
using testing::EdgeKey;
using testing::Exact;
using testing::interiors_disjoint;
using testing::key_of;
using testing::on_boundary;
using testing::PointKey;
using testing::QueryPoint;
using testing::undirected;
using Pt = bg::model::d2::point_xy<double>;
using BgPolygon = bg::model::polygon<Pt, /*ClockWise=*/false, /*Closed=*/true>;
using BgBox = bg::model::box<Pt>;

// ---------------------------------------------------------------- inputs

struct Input {
  std::string name;
  std::vector<Segment> segments;
  // For a grid of crossing streets: the number of bounded faces and the area
  // of the region they tile, computed from the street lines alone.
  std::optional<std::size_t> grid_faces;
  std::optional<double> grid_area;
};

// Segments of random direction and length up to a quarter of the square.
Input random_segments(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(0.0, 100.0), len(1.0, 25.0), ang(0.0, 6.283185307179586);
  Input in{"random segments " + std::to_string(seed), {}, {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pos(rng), y = pos(rng), l = len(rng), a = ang(rng);
    in.segments.push_back(seg(x, y, x + l * std::cos(a), y + l * std::sin(a), static_cast<std::uint32_t>(i + 1)));
  }
  return in;
}

// Segments between random points of a small integer lattice: many segments
// through one point, endpoints in the middle of other segments, collinear
// overlaps and exact repeats, all of it exactly representable.
Input lattice_segments(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> pos(0, 16), step(-6, 6);
  Input in{"lattice segments " + std::to_string(seed), {}, {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    const int x = pos(rng), y = pos(rng);
    in.segments.push_back(seg(x, y, x + step(rng), y + step(rng), static_cast<std::uint32_t>(i % 40 + 1)));
  }
  return in;
}

// Random walks; each walk is one line, so its segments share a line id.
Input random_polylines(std::uint64_t seed, std::size_t lines, std::size_t steps) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(10.0, 90.0), len(2.0, 15.0), ang(0.0, 6.283185307179586);
  Input in{"random polylines " + std::to_string(seed), {}, {}, {}};
  for (std::size_t l = 0; l < lines; ++l) {
    double x = pos(rng), y = pos(rng);
    for (std::size_t s = 0; s < steps; ++s) {
      const double a = ang(rng), d = len(rng);
      const double nx = x + d * std::cos(a), ny = y + d * std::sin(a);
      in.segments.push_back(seg(x, y, nx, ny, static_cast<std::uint32_t>(l + 1)));
      x = nx;
      y = ny;
    }
  }
  return in;
}

// Straight streets, each one segment: nh horizontal and nv vertical ones,
// 10 apart, each end moved by up to 2 and each street overhanging the grid by
// 3, so the overhangs become dangles and every bounded face is a quadrilateral.
Input perturbed_grid(std::uint64_t seed, std::size_t nh, std::size_t nv) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-2.0, 2.0);
  Input in{"perturbed grid " + std::to_string(seed), {}, {}, {}};
  const double right = 10.0 * static_cast<double>(nv - 1) + 3.0;
  const double top = 10.0 * static_cast<double>(nh - 1) + 3.0;
  std::vector<Segment> h, v;
  std::uint32_t id = 1;
  for (std::size_t j = 0; j < nh; ++j) {
    const double base = 10.0 * static_cast<double>(j);
    h.push_back(seg(-3.0, base + jitter(rng), right, base + jitter(rng), id++));
  }
  for (std::size_t i = 0; i < nv; ++i) {
    const double base = 10.0 * static_cast<double>(i);
    v.push_back(seg(base + jitter(rng), -3.0, base + jitter(rng), top, id++));
  }
  // The tiled region is the quadrilateral of the four outermost streets.
  auto cross = [](const Segment& a, const Segment& b) {
    const double dax = a.x1 - a.x0, day = a.y1 - a.y0, dbx = b.x1 - b.x0, dby = b.y1 - b.y0;
    const double t = ((b.x0 - a.x0) * dby - (b.y0 - a.y0) * dbx) / (dax * dby - day * dbx);
    return std::array<double, 2>{a.x0 + t * dax, a.y0 + t * day};
  };
  const std::array<std::array<double, 2>, 4> q = {cross(h.front(), v.front()), cross(h.front(), v.back()),
                                                  cross(h.back(), v.back()), cross(h.back(), v.front())};
  double area2 = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    area2 += q[k][0] * q[(k + 1) % 4][1] - q[(k + 1) % 4][0] * q[k][1];
  }
  in.grid_area = area2 / 2.0;
  in.grid_faces = (nh - 1) * (nv - 1);
  in.segments = h;
  in.segments.insert(in.segments.end(), v.begin(), v.end());
  return in;
}

// Axis-parallel squares on a coarse lattice, so that they nest, share parts
// of their sides, touch in corners and overlap.
Input lattice_squares(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> corner(0, 24), size(1, 8);
  Input in{"lattice squares " + std::to_string(seed), {}, {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2.0 * corner(rng), y = 2.0 * corner(rng), s = 2.0 * size(rng);
    const auto id = static_cast<std::uint32_t>(i + 1);
    in.segments.push_back(seg(x, y, x + s, y, id));
    in.segments.push_back(seg(x + s, y, x + s, y + s, id));
    in.segments.push_back(seg(x + s, y + s, x, y + s, id));
    in.segments.push_back(seg(x, y + s, x, y, id));
  }
  return in;
}

// Concentric squares, each pair of neighbours one lattice step apart, and
// squares that hang inside a bigger one by a single corner: holes that touch
// their shell in one point, nested islands, and islands inside holes.
Input nested_and_touching_squares() {
  Input in{"nested and touching squares", {}, {}, {}};
  std::uint32_t id = 1;
  auto square = [&](double x, double y, double s) {
    in.segments.push_back(seg(x, y, x + s, y, id));
    in.segments.push_back(seg(x + s, y, x + s, y + s, id));
    in.segments.push_back(seg(x + s, y + s, x, y + s, id));
    in.segments.push_back(seg(x, y + s, x, y, id));
    ++id;
  };
  for (int k = 0; k < 6; ++k) square(2.0 * k, 2.0 * k, 40.0 - 4.0 * k);  // rings of a target
  square(60, 0, 20);
  square(60, 0, 5);    // inside, touching along two sides
  square(70, 10, 10);  // inside, touching the corner (80, 20) and two sides
  square(65, 5, 5);    // touches the first inner square at (65, 5) only
  square(100, 0, 20);
  square(105, 5, 5);   // free island
  square(110, 10, 5);  // touches that island at (110, 10)
  square(106, 6, 2);   // island inside an island
  return in;
}

// The same line work with a random z per line. Where lines meet, their
// endpoints disagree in z and the z unification decides; where one line's
// pieces coincide after noding, they agree in z, so it does not matter which
// of them the noder keeps (the first in input order).
Input with_z(Input in, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> z(-5.0, 5.0);
  std::map<std::uint32_t, double> line_z;
  in.name += " with z";
  for (Segment& s : in.segments) {
    const auto [at, added] = line_z.emplace(s.line_id, 0.0);
    if (added) at->second = z(rng);
    s.z0 = s.z1 = at->second;
  }
  return in;
}

// A round 96-gon holding a hundred small diamonds, each with a square
// island: one shell queried by a hundred holes, so its point queries go
// through its edge index once it has been asked often enough.
Input polka_dots() {
  Input in{"polka dots", {}, {}, {}};
  const int n = 96;
  for (int k = 0; k < n; ++k) {
    const double a0 = 6.283185307179586 * k / n, a1 = 6.283185307179586 * (k + 1) / n;
    in.segments.push_back(seg(50 + 60 * std::cos(a0), 50 + 60 * std::sin(a0), 50 + 60 * std::cos(a1),
                              50 + 60 * std::sin(a1), 1));
  }
  std::uint32_t id = 2;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const double cx = 5.0 + 10.0 * i, cy = 5.0 + 10.0 * j;
      in.segments.push_back(seg(cx - 3, cy, cx, cy - 3, id));
      in.segments.push_back(seg(cx, cy - 3, cx + 3, cy, id));
      in.segments.push_back(seg(cx + 3, cy, cx, cy + 3, id));
      in.segments.push_back(seg(cx, cy + 3, cx - 3, cy, id));
      ++id;
      in.segments.push_back(seg(cx - 1, cy - 1, cx + 1, cy - 1, id));
      in.segments.push_back(seg(cx + 1, cy - 1, cx + 1, cy + 1, id));
      in.segments.push_back(seg(cx + 1, cy + 1, cx - 1, cy + 1, id));
      in.segments.push_back(seg(cx - 1, cy + 1, cx - 1, cy - 1, id));
      ++id;
    }
  }
  return in;
}

std::vector<Input> inputs() {
  std::vector<Input> all;
  all.push_back(random_segments(1, 220));
  all.push_back(random_segments(2, 220));
  all.push_back(lattice_segments(6, 90));
  all.push_back(random_polylines(3, 24, 12));
  all.push_back(perturbed_grid(4, 9, 11));
  all.push_back(lattice_squares(5, 60));
  all.push_back(nested_and_touching_squares());
  all.push_back(polka_dots());
  all.push_back(random_segments(9, 450));
  return all;
}

// ---------------------------------------------------------------- options

struct Config {
  std::string name;
  PolygonizerOptions options;
};

std::vector<Config> configs() {
  std::vector<Config> all;
  auto add = [&](std::string name, auto&& change) {
    PolygonizerOptions o;
    o.node_input = true;
    change(o);
    all.push_back({std::move(name), o});
  };
  add("floating", [](PolygonizerOptions&) {});
  add("fixed grid", [](PolygonizerOptions& o) {
    o.precision_model = PrecisionModel::fixed_grid(1.0 / 64);
    o.diagnostics.enabled = true;
  });
  add("fixed grid, geos-compatible rounding", [](PolygonizerOptions& o) {
    o.precision_model = PrecisionModel::fixed_grid(1.0 / 64);
    o.snap_strategy = SnapStrategy::GeosCompat;
  });
  add("certified fixed precision", [](PolygonizerOptions& o) {
    o.precision_model = PrecisionModel::fixed_grid(1.0 / 64);
    o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
  });
  add("pre-snap", [](PolygonizerOptions& o) { o.pre_snap_tolerance = 0.05; });
  add("pre-snap on a grid", [](PolygonizerOptions& o) {
    o.pre_snap_tolerance = 0.05;
    o.precision_model = PrecisionModel::fixed_grid(1.0 / 64);
  });
  add("advanced backend", [](PolygonizerOptions& o) {
    o.noding.backend = NodingBackend::Advanced;
    o.diagnostics.enabled = true;
  });
  add("validated floating", [](PolygonizerOptions& o) { o.noding.guarantee = NodingGuarantee::Validate; });
  add("validated fixed grid", [](PolygonizerOptions& o) {
    o.precision_model = PrecisionModel::fixed_grid(1.0 / 64);
    o.noding.guarantee = NodingGuarantee::Validate;
  });
  add("touch counts as disjoint", [](PolygonizerOptions& o) {
    o.containment.touch_policy = TouchPolicy::TreatAnyTouchAsDisjoint;
    o.diagnostics.enabled = true;
  });
  add("edge sharing allowed", [](PolygonizerOptions& o) {
    o.containment.touch_policy = TouchPolicy::AllowEdgeShare;
    o.diagnostics.enabled = true;
  });
  add("only polygonal", [](PolygonizerOptions& o) {
    o.extract_only_polygonal = true;
    o.diagnostics.timings = true;
  });
  add("only polygonal, touch counts as disjoint", [](PolygonizerOptions& o) {
    o.extract_only_polygonal = true;
    o.containment.touch_policy = TouchPolicy::TreatAnyTouchAsDisjoint;
  });
  add("provenance with boundary ids", [](PolygonizerOptions& o) {
    o.provenance.enabled = true;
    o.provenance.include_boundary_line_ids = true;
    o.input_profile_id = "e2e";
    o.diagnostics.enabled = true;
  });
  return all;
}

// ---------------------------------------------------------------- the noded graph


struct GraphEdge {
  std::uint32_t line_id = 0;
  std::vector<std::uint32_t> line_ids;
};

// The edges of the planar graph that the same call builds, read from the node
// table through the half-edges, keyed by their two ends.
std::map<EdgeKey, GraphEdge> graph_edges(const std::vector<Segment>& segments, const PolygonizerOptions& options) {
  Polygonizer state{options, {}};
  const Status status = ingest_and_node(state, segments, nullptr);
  EXPECT_FALSE(status.has_value()) << status->text;
  std::map<EdgeKey, GraphEdge> edges;
  const PlanarGraph& g = state.graph;
  for (const GraphSegment& s : g.segments) {
    const HalfEdge& h = g.half_edges[s.forward];
    const EdgeKey k = undirected(key_of(g.node_x[h.from], g.node_y[h.from]), key_of(g.node_x[h.to], g.node_y[h.to]));
    GraphEdge e{s.line_id, std::vector<std::uint32_t>(s.line_ids.begin(), s.line_ids.end())};
    EXPECT_TRUE(edges.emplace(k, std::move(e)).second) << "two graph edges join one pair of nodes";
  }
  return edges;
}

// ---------------------------------------------------------------- checks

BgPolygon to_bg(const OutputPolygon& p) {
  BgPolygon out;
  for (const Coord3& c : p.exterior) out.outer().emplace_back(c.x, c.y);
  for (const Ring& h : p.holes) {
    out.inners().emplace_back();
    for (const Coord3& c : h) out.inners().back().emplace_back(c.x, c.y);
  }
  return out;
}

bool closed_in_xy(const Ring& r) {
  return r.size() >= 4 && r.front().x == r.back().x && r.front().y == r.back().y;
}

double net_area(const OutputPolygon& p) {
  double a = signed_ring_area(p.exterior);
  for (const Ring& h : p.holes) a += signed_ring_area(h);  // holes are negative
  return a;
}

// Ring shape, orientation and line-id lists of every polygon, and the shape
// of the other three lists.
void check_shapes(const PolygonizeResult& r) {
  for (std::size_t i = 0; i < r.polygons.size(); ++i) {
    SCOPED_TRACE("polygon " + std::to_string(i));
    const OutputPolygon& p = r.polygons[i];
    ASSERT_TRUE(closed_in_xy(p.exterior));
    EXPECT_EQ(p.exterior.front(), p.exterior.back());
    const double a = signed_ring_area(p.exterior);
    EXPECT_TRUE(a > 0.0 && std::isfinite(a)) << a;
    EXPECT_EQ(p.exterior_line_ids.size(), p.exterior.size() - 1);
    ASSERT_EQ(p.holes.size(), p.holes_line_ids.size());
    for (std::size_t k = 0; k < p.holes.size(); ++k) {
      ASSERT_TRUE(closed_in_xy(p.holes[k]));
      EXPECT_EQ(p.holes[k].front(), p.holes[k].back());
      EXPECT_LT(signed_ring_area(p.holes[k]), 0.0);
      EXPECT_EQ(p.holes_line_ids[k].size(), p.holes[k].size() - 1);
    }
    EXPECT_GT(net_area(p), 0.0);
  }
  for (const Line& l : r.dangles) EXPECT_EQ(l.size(), 2u);
  for (const Line& l : r.cut_edges) EXPECT_EQ(l.size(), 2u);
  for (const Ring& ring : r.invalid_rings) {
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring.front(), ring.back());
  }
}

// Every ring edge is an edge of the noded graph and carries that edge's line
// id; no directed edge is used twice (each polygon lies to the left of its
// counter-clockwise exterior and of its clockwise holes, so a directed edge
// used twice means two polygons on one side of it); dangles and cut edges are
// graph edges that no polygon uses; provenance lists the ids of all lines on
// the polygon's rings.
void check_against_graph(const PolygonizeResult& r, const std::map<EdgeKey, GraphEdge>& graph,
                         const PolygonizerOptions& options) {
  std::set<std::pair<PointKey, PointKey>> directed;
  std::set<EdgeKey> on_polygons;
  for (std::size_t i = 0; i < r.polygons.size(); ++i) {
    SCOPED_TRACE("polygon " + std::to_string(i));
    const OutputPolygon& p = r.polygons[i];
    std::set<std::uint64_t> ids_on_rings;
    auto walk = [&](const Ring& ring, const std::vector<std::uint32_t>& ids) {
      for (std::size_t k = 0; k + 1 < ring.size() && k < ids.size(); ++k) {
        const PointKey a = key_of(ring[k].x, ring[k].y), b = key_of(ring[k + 1].x, ring[k + 1].y);
        const auto found = graph.find(undirected(a, b));
        ASSERT_NE(found, graph.end()) << "edge (" << ring[k].x << ", " << ring[k].y << ") - (" << ring[k + 1].x
                                      << ", " << ring[k + 1].y << ") is no graph edge";
        EXPECT_EQ(ids[k], found->second.line_id) << "line id of ring edge " << k;
        EXPECT_TRUE(directed.insert({a, b}).second) << "directed edge used twice, ring edge " << k;
        on_polygons.insert(found->first);
        for (std::uint32_t id : found->second.line_ids) {
          if (id != 0) ids_on_rings.insert(id);
        }
      }
    };
    walk(p.exterior, p.exterior_line_ids);
    for (std::size_t k = 0; k < p.holes.size() && k < p.holes_line_ids.size(); ++k) walk(p.holes[k], p.holes_line_ids[k]);

    ASSERT_EQ(p.provenance.has_value(), options.provenance.enabled);
    if (p.provenance) {
      EXPECT_EQ(p.provenance->input_profile_id, options.input_profile_id);
      const std::vector<std::uint64_t> expected =
          options.provenance.include_boundary_line_ids
              ? std::vector<std::uint64_t>(ids_on_rings.begin(), ids_on_rings.end())
              : std::vector<std::uint64_t>{};
      EXPECT_EQ(p.provenance->boundary_line_ids, expected);
    }
  }
  for (const std::vector<Line>* lines : {&r.dangles, &r.cut_edges}) {
    for (const Line& l : *lines) {
      if (l.size() != 2) continue;
      const EdgeKey k = undirected(key_of(l[0].x, l[0].y), key_of(l[1].x, l[1].y));
      EXPECT_TRUE(graph.count(k)) << "a dangle or cut edge that is no graph edge";
      EXPECT_FALSE(on_polygons.count(k)) << "a dangle or cut edge on a polygon ring";
    }
  }
}

// A ring cut into simple closed loops at the vertices it passes more than
// once, innermost loop first (a walk around a face of a planar graph nests
// its revisits, so a stack of open vertices takes them apart).
std::vector<Ring> split_at_repeated_vertices(const Ring& ring) {
  std::vector<Ring> loops;
  Ring path;
  std::map<PointKey, std::size_t> open;  // vertex -> its position on the path
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const PointKey k = key_of(ring[i].x, ring[i].y);
    const auto at = open.find(k);
    if (at == open.end()) {
      open.emplace(k, path.size());
      path.push_back(ring[i]);
      continue;
    }
    Ring loop(path.begin() + static_cast<std::ptrdiff_t>(at->second), path.end());
    loop.push_back(ring[i]);
    for (std::size_t j = at->second + 1; j < path.size(); ++j) open.erase(key_of(path[j].x, path[j].y));
    path.resize(at->second + 1);
    loops.push_back(std::move(loop));
  }
  path.push_back(path.front());
  loops.push_back(std::move(path));
  return loops;
}

bg::model::ring<Pt, false, true> to_bg_ring(const Ring& r) {
  bg::model::ring<Pt, false, true> out;
  for (const Coord3& c : r) out.emplace_back(c.x, c.y);
  return out;
}

// The polygon of a face: the traced rings of a planar graph's face may pass
// one vertex twice (the outline of two squares that touch in a corner is one
// clockwise ring through that corner twice; a face with a pocket that hangs
// off its outline by one vertex has an exterior through that vertex twice).
// Cut at those vertices, the counter-clockwise loop of the exterior is the
// outer ring and every clockwise loop, of the exterior or of a hole, a hole.
// A counter-clockwise loop of a hole would be a ring inside a hole and is
// kept as a hole, so the validity check sees it.
BgPolygon face_polygon(const OutputPolygon& p) {
  BgPolygon out;
  std::vector<Ring> holes;
  for (Ring& loop : split_at_repeated_vertices(p.exterior)) {
    if (signed_ring_area(loop) > 0.0 && out.outer().empty()) {
      out.outer() = to_bg_ring(loop);
    } else {
      holes.push_back(std::move(loop));
    }
  }
  for (const Ring& h : p.holes) {
    for (Ring& loop : split_at_repeated_vertices(h)) holes.push_back(std::move(loop));
  }
  for (const Ring& h : holes) out.inners().push_back(to_bg_ring(h));
  return out;
}

// ---- exact simplicity of a small ring

int exact_orient(const Coord3& a, const Coord3& b, const Coord3& c) {
  const Exact v = (Exact(b.x) - Exact(a.x)) * (Exact(c.y) - Exact(a.y)) -
                  (Exact(b.y) - Exact(a.y)) * (Exact(c.x) - Exact(a.x));
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

bool on_closed_segment(const Coord3& a, const Coord3& b, const Coord3& p) {
  return exact_orient(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

bool segments_meet(const Coord3& a, const Coord3& b, const Coord3& c, const Coord3& d) {
  const int o1 = exact_orient(a, b, c), o2 = exact_orient(a, b, d);
  const int o3 = exact_orient(c, d, a), o4 = exact_orient(c, d, b);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return on_closed_segment(a, b, c) || on_closed_segment(a, b, d) || on_closed_segment(c, d, a) ||
         on_closed_segment(c, d, b);
}

// A closed ring whose edges meet only where consecutive edges share their
// vertex, and whose exact signed area is positive: a simple polygon, however
// thin.
bool exactly_simple_ccw(const Ring& ring) {
  const std::size_t n = ring.size() - 1;
  Exact twice_area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    twice_area += Exact(ring[i].x) * Exact(ring[i + 1].y) - Exact(ring[i + 1].x) * Exact(ring[i].y);
    for (std::size_t j = i + 1; j < n; ++j) {
      const Coord3 &a = ring[i], &b = ring[i + 1], &c = ring[j], &d = ring[j + 1];
      if (j == i + 1) {
        if (on_closed_segment(a, b, d) || on_closed_segment(c, d, a)) return false;  // folds back
      } else if (i == 0 && j == n - 1) {
        if (on_closed_segment(a, b, c) || on_closed_segment(c, d, b)) return false;
      } else if (segments_meet(a, b, c, d)) {
        return false;
      }
    }
  }
  return twice_area > 0;
}

// Under GeosCompat rounding the noded endpoints that sit on a grid point an
// input vertex was rounded to move back to that input vertex, after noding
// and without noding again; an edge can then cross another edge near it. The
// polygons are still faces of the graph built from that list, but that graph
// is not planar, so validity and disjointness are not promised there.
bool restores_input_vertices(const PolygonizerOptions& o) {
  return o.precision_model.is_fixed_grid() && o.snap_strategy == SnapStrategy::GeosCompat &&
         o.noding.backend == NodingBackend::Snap;
}

// Boost.Geometry validity of every polygon, and interiors pairwise disjoint.
//
// Under AllowPointTouchDisallowEdgeShare and AllowEdgeShare every output
// polygon is one face of the noded planar graph: its exterior is the face's
// outer boundary and its holes are the outer boundaries of the pieces inside
// it, so, cut at repeated vertices, it is valid and no two overlap.
//
// Under TreatAnyTouchAsDisjoint a hole that touches its face's outer boundary
// in a vertex is refused by that face. The face then comes out without the
// hole, covering the faces inside it, and the hole may instead go to a larger
// shell further out, where it lies inside that shell's other hole. So there
// the polygons may overlap, and a polygon may have a hole nested in, or
// touching along an edge with, another hole; each loop is still simple, and
// every hole still lies inside its exterior.
void check_validity(const PolygonizeResult& r, TouchPolicy policy) {
  const bool faces_only = policy != TouchPolicy::TreatAnyTouchAsDisjoint;
  std::vector<BgPolygon> polys;
  std::vector<BgBox> boxes;
  for (std::size_t i = 0; i < r.polygons.size(); ++i) {
    SCOPED_TRACE("polygon " + std::to_string(i));
    BgPolygon bp = face_polygon(r.polygons[i]);
    bg::validity_failure_type failure = bg::no_failure;
    const bool valid = bg::is_valid(bp, failure);
    // Floating-point noding of three lines through one point leaves three
    // crossing points a few ulps apart, and so sliver faces far below the
    // geometry library's own collinearity tolerance, which it calls
    // degenerate. Such a face without holes is checked exactly instead.
    const bool sliver = !valid && r.polygons[i].holes.empty() && r.polygons[i].exterior.size() <= 64 &&
                        (failure == bg::failure_wrong_topological_dimension || failure == bg::failure_spikes ||
                         failure == bg::failure_self_intersections);
    if (sliver) {
      EXPECT_TRUE(exactly_simple_ccw(r.polygons[i].exterior)) << std::setprecision(17) << bg::wkt(bp);
    } else if (faces_only) {
      EXPECT_TRUE(valid) << "validity failure " << static_cast<int>(failure) << ": " << std::setprecision(17)
                         << bg::wkt(bp);
    } else if (!valid) {
      EXPECT_TRUE(failure == bg::failure_nested_interior_rings || failure == bg::failure_intersecting_interiors)
          << "validity failure " << static_cast<int>(failure) << ": " << bg::wkt(bp);
      BgPolygon shell;
      shell.outer() = bp.outer();
      EXPECT_TRUE(bg::is_valid(shell)) << "exterior not simple";
      for (const auto& hole : bp.inners()) {
        BgPolygon h;
        h.outer().assign(hole.rbegin(), hole.rend());
        EXPECT_TRUE(bg::is_valid(h)) << "hole not simple";
        EXPECT_TRUE(bg::covered_by(h, shell)) << "hole outside its exterior";
      }
    }
    boxes.push_back(bg::return_envelope<BgBox>(bp));
    polys.push_back(std::move(bp));
  }
  if (!faces_only) return;
  // Pairs with overlapping boxes, by a sweep over the boxes' minimum x.
  std::vector<std::size_t> by_x(boxes.size());
  std::iota(by_x.begin(), by_x.end(), std::size_t{0});
  std::sort(by_x.begin(), by_x.end(),
            [&](std::size_t a, std::size_t b) { return boxes[a].min_corner().x() < boxes[b].min_corner().x(); });
  for (std::size_t a = 0; a < by_x.size(); ++a) {
    for (std::size_t b = a + 1; b < by_x.size(); ++b) {
      const std::size_t i = by_x[a], j = by_x[b];
      if (boxes[j].min_corner().x() > boxes[i].max_corner().x()) break;
      if (!bg::intersects(boxes[i], boxes[j])) continue;
      EXPECT_TRUE(interiors_disjoint(r.polygons[i], r.polygons[j]))
          << "interiors of polygons " << i << " and " << j << " intersect\n"
          << std::setprecision(17) << bg::wkt(polys[i]) << "\n" << bg::wkt(polys[j]);
    }
  }
}

// On a street grid every bounded face is a polygon without holes, and
// together they tile the quadrilateral of the outermost streets.
void check_grid(const PolygonizeResult& r, const Input& in, const PolygonizerOptions& options) {
  if (!in.grid_area) return;
  EXPECT_EQ(r.polygons.size(), *in.grid_faces);
  double total = 0.0;
  for (const OutputPolygon& p : r.polygons) {
    EXPECT_TRUE(p.holes.empty());
    total += net_area(p);
  }
  // Floating noding moves a crossing point by rounding only; a grid moves it
  // by at most a pixel diagonal, so the area changes by at most that times
  // the perimeter of the region.
  const double perimeter = 2.0 * (std::sqrt(*in.grid_area) * 4.0);
  const double tolerance = options.precision_model.is_fixed_grid()
                               ? perimeter * options.precision_model.grid_size * std::sqrt(2.0)
                               : 1e-9 * *in.grid_area;
  EXPECT_NEAR(total, *in.grid_area, tolerance);
}

// The report's counts against the result and the graph. Without the
// nested-shell filter every shell is a face of positive net area, so it is a
// polygon, and every hole either sits in a polygon or is counted unassigned.
// The one exception is a sliver left by floating-point noding, three crossing
// points a few ulps apart: its area is positive from the vertex where its
// walk starts and may be zero from its smallest vertex, where the output
// ring starts, and then the net-area filter drops it (with any holes).
// When each hole goes to the face it bounds (every policy but
// TreatAnyTouchAsDisjoint), the unassigned holes are exactly the outlines of
// the outermost pieces, and so their area is the area of all faces together.
void check_report(const PolygonizeResult& r, std::size_t input_count, std::size_t graph_edge_count,
                  const PolygonizerOptions& options) {
  if (!r.diagnostics) return;
  const DiagnosticsReport& d = *r.diagnostics;
  EXPECT_EQ(d.input_segment_count, input_count);
  EXPECT_EQ(d.noded_segment_count, graph_edge_count);
  EXPECT_EQ(d.dangle_count, r.dangles.size());
  EXPECT_EQ(d.cut_edge_count, r.cut_edges.size());
  EXPECT_EQ(d.invalid_ring_count, r.invalid_rings.size());
  EXPECT_GE(d.ring_count, d.shell_count + d.hole_count + d.invalid_ring_count);
  if (options.extract_only_polygonal) return;
  std::size_t holes = 0;
  double total = 0.0;
  for (const OutputPolygon& p : r.polygons) {
    holes += p.holes.size();
    total += net_area(p);
  }
  if (options.precision_model.is_fixed_grid() && !restores_input_vertices(options)) {
    EXPECT_EQ(r.polygons.size(), d.shell_count);
    EXPECT_EQ(holes + d.unassigned_hole_count, d.hole_count);
  } else {
    EXPECT_LE(r.polygons.size(), d.shell_count);
    EXPECT_LE(holes + d.unassigned_hole_count, d.hole_count);
  }
  if (options.containment.touch_policy != TouchPolicy::TreatAnyTouchAsDisjoint) {
    EXPECT_NEAR(total, d.unassigned_hole_area, 1e-9 * std::max(1.0, d.unassigned_hole_area));
  }
}

PolygonizeResult run(const std::vector<Segment>& segments, const PolygonizerOptions& options) {
  Expected<PolygonizeResult> r = polygonize_segments(segments, options);
  EXPECT_TRUE(r.has_value()) << r.error().text;
  return r.has_value() ? std::move(*r) : PolygonizeResult{};
}

TEST(EndToEnd, GeneratedLineWorkGivesValidDisjointPolygonsOnTheNodedGraph) {
  for (const Input& in : inputs()) {
    for (const Config& c : configs()) {
      SCOPED_TRACE(in.name + " / " + c.name);
      const PolygonizeResult r = run(in.segments, c.options);
      ASSERT_FALSE(r.polygons.empty());
      check_shapes(r);
      const auto graph = graph_edges(in.segments, c.options);
      check_against_graph(r, graph, c.options);
      check_report(r, in.segments.size(), graph.size(), c.options);
      if (!restores_input_vertices(c.options)) check_validity(r, c.options.containment.touch_policy);
      check_grid(r, in, c.options);
      EXPECT_EQ(r.diagnostics.has_value(), c.options.diagnostics.enabled || c.options.diagnostics.timings);
    }
  }
}

// ---------------------------------------------------------------- determinism

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Bit patterns of a point list: x, y, z of each point in turn.
std::vector<std::uint64_t> bits_of(const std::vector<Coord3>& pts) {
  std::vector<std::uint64_t> out;
  for (const Coord3& c : pts) out.insert(out.end(), {bits(c.x), bits(c.y), bits(c.z)});
  return out;
}

// One polygon's rings, bit for bit.
std::vector<std::uint64_t> polygon_key(const OutputPolygon& p) {
  std::vector<std::uint64_t> key = bits_of(p.exterior);
  for (const Ring& h : p.holes) {
    const std::vector<std::uint64_t> b = bits_of(h);
    key.push_back(0xffffffffffffffffULL);
    key.insert(key.end(), b.begin(), b.end());
  }
  return key;
}

// One polygon, bit for bit, with every id list.
std::vector<std::vector<std::uint64_t>> polygon_bits_one(const OutputPolygon& p) {
  std::vector<std::vector<std::uint64_t>> out;
  {
    out.push_back(bits_of(p.exterior));
    out.push_back({p.exterior_line_ids.begin(), p.exterior_line_ids.end()});
    for (std::size_t k = 0; k < p.holes.size(); ++k) {
      out.push_back(bits_of(p.holes[k]));
      out.push_back({p.holes_line_ids[k].begin(), p.holes_line_ids[k].end()});
    }
    out.push_back({p.boundary_line_ids.begin(), p.boundary_line_ids.end()});
    if (p.provenance) out.push_back(p.provenance->boundary_line_ids);
  }
  return out;
}

// The polygons agree bit for bit and in order; the first difference is shown.
void expect_same_polygons(const PolygonizeResult& got, const PolygonizeResult& want) {
  EXPECT_EQ(got.polygons.size(), want.polygons.size());
  for (std::size_t i = 0; i < got.polygons.size() && i < want.polygons.size(); ++i) {
    if (polygon_bits_one(got.polygons[i]) != polygon_bits_one(want.polygons[i])) {
      ADD_FAILURE() << "polygon " << i << " differs\n got:  " << bg::wkt(to_bg(got.polygons[i]))
                    << "\n want: " << bg::wkt(to_bg(want.polygons[i]));
      return;
    }
  }
}

// Dangles, cut edges and invalid rings as ordered lists and as sorted sets.
// Their canonical sorts use only the box minimum and the vertex count as
// keys, so lines that start at one node (and invalid rings of equal area and
// box minimum) may come out in either order; the sets must agree always.
std::vector<std::vector<std::uint64_t>> lines_bits(const std::vector<std::vector<Coord3>>& lines, bool sorted) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto& l : lines) out.push_back(bits_of(l));
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

TEST(EndToEnd, OutputDoesNotDependOnThreadsInputOrderOrSegmentDirection) {
  // Everything is held to bit-for-bit equality, polygons in order with their
  // line ids and z values, with these exceptions:
  // - the canonical sorts of dangles, cut edges and invalid rings key only on
  //   the box minimum (and area) and the vertex count, so lines that start at
  //   one node may swap; with a different input they are compared as sets;
  // - the pre-snap works along each input segment from its first end to its
  //   second: whether a vertex within the tolerance splits it is decided on
  //   the point s + t * (e - s), and a split vertex's z is interpolated from
  //   the first end, so reversing a segment can change both in the last bits
  //   (and with them the faces); under pre-snap only the thread count and
  //   the input order are varied.
  // Everything else is fixed whatever the order: an edge carries the smallest
  // merged line id, a node takes the z of its endpoint with the smallest line
  // id (then z), a crossing takes its z along the segment normalised to run
  // from its smaller end, and the GeosCompat restoration picks the nearest
  // input vertex with full tie-breaks. (Where two pieces of one line coincide
  // with different z, the noder keeps the first in input order, so z would
  // depend on the order; the inputs with z give each line one z.)
  std::vector<Input> all = inputs();
  all.push_back(with_z(random_polylines(3, 24, 12), 7));
  all.push_back(with_z(lattice_segments(6, 90), 8));
  for (const Input& in : all) {
    for (const Config& c : configs()) {
      SCOPED_TRACE(in.name + " / " + c.name);
      PolygonizeResult base;
      {
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
        base = run(in.segments, c.options);
      }
      std::vector<Segment> shuffled = in.segments;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(99));
      std::vector<Segment> reversed = in.segments;
      for (Segment& s : reversed) s = Segment{s.x1, s.y1, s.z1, s.x0, s.y0, s.z0, s.line_id};
      std::reverse(reversed.begin(), reversed.end());

      struct Variant {
        const char* name;
        const std::vector<Segment>* segments;
        int threads;
      } variants[] = {{"one thread", &in.segments, 1}, {"shuffled", &shuffled, 8}, {"reversed", &reversed, 8}};
      for (const Variant& v : variants) {
        if (v.segments == &reversed && c.options.pre_snap_tolerance > 0.0) continue;
        SCOPED_TRACE(v.name);
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, v.threads);
        const PolygonizeResult other = run(*v.segments, c.options);
        expect_same_polygons(other, base);
        // With the same input on fewer threads even the tie orders agree.
        const bool sorted = v.segments != &in.segments;
        EXPECT_EQ(lines_bits(other.dangles, sorted), lines_bits(base.dangles, sorted));
        EXPECT_EQ(lines_bits(other.cut_edges, sorted), lines_bits(base.cut_edges, sorted));
        EXPECT_EQ(lines_bits(other.invalid_rings, sorted), lines_bits(base.invalid_rings, sorted));
      }
    }
  }
}

// The nested-shell filter against an independent count: a face lies inside
// another face's exterior when one of its vertices lies strictly inside that
// exterior and none strictly outside (faces of a planar graph never cross, and
// a face whose vertices all lie on the other's exterior is beside it or in a
// pocket of it, both outside). Under the default touch policy a point contact
// does not stop the count, so exactly the faces inside an even number of
// others remain, each with the holes it had.
TEST(EndToEnd, OnlyPolygonalKeepsTheFacesAtEvenDepth) {
  for (const Input& in : inputs()) {
    for (bool grid : {false, true}) {
      SCOPED_TRACE(in.name + (grid ? " / fixed grid" : " / floating"));
      PolygonizerOptions all;
      all.node_input = true;
      if (grid) all.precision_model = PrecisionModel::fixed_grid(1.0 / 64);
      PolygonizerOptions only = all;
      only.extract_only_polygonal = true;
      const PolygonizeResult faces = run(in.segments, all);
      std::vector<OutputPolygon> exteriors;
      std::vector<BgBox> boxes;
      for (const OutputPolygon& p : faces.polygons) {
        exteriors.push_back(OutputPolygon{p.exterior, {}, {}, {}, {}, {}});
        boxes.push_back(bg::return_envelope<BgBox>(to_bg(exteriors.back())));
      }
      std::set<std::vector<std::uint64_t>> expected;
      for (std::size_t s = 0; s < exteriors.size(); ++s) {
        std::size_t depth = 0;
        for (std::size_t t = 0; t < exteriors.size(); ++t) {
          if (t == s || !bg::covered_by(boxes[s], boxes[t])) continue;
          bool in_t = false, out_t = false;
          for (const Coord3& v : exteriors[s].exterior) {
            const QueryPoint q(v, v);
            if (strictly_inside(exteriors[t], q)) {
              in_t = true;
            } else if (!on_boundary(exteriors[t], q)) {
              out_t = true;
            }
          }
          depth += in_t && !out_t;
        }
        if (depth % 2 == 0) expected.insert(polygon_key(faces.polygons[s]));
      }
      std::set<std::vector<std::uint64_t>> kept;
      for (const OutputPolygon& p : run(in.segments, only).polygons) kept.insert(polygon_key(p));
      EXPECT_EQ(kept, expected);
    }
  }
}

// On noded input a hole can share a graph edge only with faces inside it, so
// allowing edge sharing changes nothing; refusing touching holes changes only
// which holes the polygons keep, never their exteriors.
TEST(EndToEnd, TouchPoliciesAgreeWhereTheNodedGraphLeavesThemNoChoice) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    PolygonizerOptions point_touch;
    point_touch.node_input = true;
    PolygonizerOptions edge_share = point_touch, disjoint = point_touch;
    edge_share.containment.touch_policy = TouchPolicy::AllowEdgeShare;
    disjoint.containment.touch_policy = TouchPolicy::TreatAnyTouchAsDisjoint;
    const PolygonizeResult a = run(in.segments, point_touch);
    expect_same_polygons(run(in.segments, edge_share), a);
    const PolygonizeResult d = run(in.segments, disjoint);
    std::vector<std::vector<std::uint64_t>> ea, ed;
    for (const OutputPolygon& p : a.polygons) ea.push_back(bits_of(p.exterior));
    for (const OutputPolygon& p : d.polygons) ed.push_back(bits_of(p.exterior));
    std::sort(ea.begin(), ea.end());
    std::sort(ed.begin(), ed.end());
    EXPECT_EQ(ed, ea);
  }
}

// A piece that is one closed cycle is traced twice, its face counter-clockwise
// and its outside clockwise. The two walks start at different vertices, so in
// floating point their areas may differ in the last bit; the outside must
// still never become a hole of the cycle's own face, which would leave a face
// of zero net area, dropped. These triangles are ones where the clockwise
// walk comes out a hair smaller.
TEST(EndToEnd, LoneCycleKeepsItsFaceUnderEveryTouchPolicy) {
  const double triangles[][6] = {{3.97, 3.09, 8.32, 3.04, 9.95, 9.94},
                                 {1.24, 1.69, 3.67, 3.31, 6.67, 6.42},
                                 {6.69, 2.8, 1.61, 7.85, 1.44, 5.62}};
  for (const auto& t : triangles) {
    for (TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::TreatAnyTouchAsDisjoint,
                               TouchPolicy::AllowEdgeShare}) {
      for (bool node : {false, true}) {
        SCOPED_TRACE(::testing::Message() << t[0] << "," << t[1] << " policy " << static_cast<int>(policy)
                                        << (node ? " noded" : ""));
        PolygonizerOptions o;
        o.node_input = node;
        o.containment.touch_policy = policy;
        o.diagnostics.enabled = true;
        const PolygonizeResult r = run({seg(t[0], t[1], t[2], t[3], 1), seg(t[2], t[3], t[4], t[5], 2),
                                        seg(t[4], t[5], t[0], t[1], 3)},
                                       o);
        ASSERT_EQ(r.polygons.size(), 1u);
        EXPECT_TRUE(r.polygons[0].holes.empty());
        EXPECT_EQ(r.diagnostics->unassigned_hole_count, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
