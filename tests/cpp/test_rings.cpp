// Face linking, ring tracing, bridges, cut edges and ring classification.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <stdexcept>

#include "graph_fixtures.h"
#include "polygonizer/polygonizer.h"
#include "utils/ring_area.h"

namespace facetloom {
namespace {

using namespace facetloom::testing;

// Sorted signed areas of the traced rings, for fixtures whose ring order is
// not the point of the test.
std::vector<double> ring_areas(const GraphRun& run) {
  std::vector<double> a;
  for (const TracedRing& r : run.faces.rings) a.push_back(shoelace(r.coords));
  std::sort(a.begin(), a.end());
  return a;
}

// True when two closed rings hold the same cycle of points, starting anywhere.
bool same_cycle(const Ring& a, const Ring& b) {
  // Rings are closed, so the last point repeats the first and n counts the distinct positions;
  // each of the n rotations is tried. For example, a = (A,B,C,A) and b = (B,C,A,B) give n = 3, and
  // shift 2 matches, because a[0]=A meets b[2]=A and a[1]=B meets b[0]=B. Only x and y are
  // compared, and direction is not reversed, so callers pass reversed() for the opposite walk.
  if (a.size() != b.size() || a.size() < 2) return false;
  const std::size_t n = a.size() - 1;
  for (std::size_t shift = 0; shift < n; ++shift) {
    bool all = true;
    for (std::size_t i = 0; i < n && all; ++i) all = a[i].x == b[(i + shift) % n].x && a[i].y == b[(i + shift) % n].y;
    if (all) return true;
  }
  return false;
}

// Takes the ring by value, so the caller's ring is left alone; reversing a closed ring keeps it
// closed because its first and last points are equal.
Ring reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// Order and direction both count: cut edge i must be a two-point line running exactly from
// expected[i].first to expected[i].second, so the expected list has to follow the order the tracer
// emits.
void expect_cut_edges(const GraphRun& run, const std::vector<std::pair<XY, XY>>& expected) {
  ASSERT_EQ(run.faces.cut_edges.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Line& l = run.faces.cut_edges[i];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE((XY{l[0].x, l[0].y} == expected[i].first && XY{l[1].x, l[1].y} == expected[i].second))
        << "cut edge " << i;
  }
}

// ---- Tracing ----

TEST(RingTracing, OneSquareGivesInteriorAndReversedOuterBoundary) {
  // Sides with their own ids: bottom 10, right 11, top 12, left 13.
  std::vector<Segment> segs = {seg(0, 0, 1, 0, 10), seg(1, 0, 1, 1, 11), seg(1, 1, 0, 1, 12), seg(0, 1, 0, 0, 13)};
  // Two rings are expected: the walk around the square's interior and the walk around its outside.
  GraphRun run = run_graph(segs);
  ASSERT_EQ(run.faces.rings.size(), 2u);
  const TracedRing& inner = run.faces.rings[0];
  const TracedRing& outer = run.faces.rings[1];
  EXPECT_EQ(xy_of(inner.coords), (std::vector<XY>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_EQ(inner.edge_line_ids, (std::vector<std::uint32_t>{10, 11, 12, 13}));
  // The outer walk starts at half-edge 1 (the bottom edge run backwards), and
  // its ids rotate with it.
  EXPECT_EQ(xy_of(outer.coords), (std::vector<XY>{{1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}}));
  // Running the bottom edge backwards first, the outer walk meets left (13), top (12) and right
  // (11), so its ids are the inner ids reversed after the first.
  EXPECT_EQ(outer.edge_line_ids, (std::vector<std::uint32_t>{10, 13, 12, 11}));
  EXPECT_TRUE(same_cycle(outer.coords, reversed(inner.coords)));
  // With no provenance options set, the per-edge keys, node ids and boundary ids stay empty.
  EXPECT_TRUE(inner.edge_keys.empty());
  EXPECT_TRUE(inner.node_ids.empty());
  EXPECT_TRUE(inner.boundary_line_ids.empty());
}

// Checks that each ring starts at the lowest-numbered half-edge it uses, that rings come out in
// increasing order of that start, and that no half-edge lies on two rings.
TEST(RingTracing, EachRingStartsAtItsLowestHalfEdge) {
  GraphRun run = run_graph(concat({square(0, 0, 1), square(1, 0, 1), square(5, 5, 1)}));
  std::uint64_t prev_start = 0;
  bool first = true;
  std::vector<char> seen(run.graph.half_edges.size(), 0);
  for (const TracedRing& r : run.faces.rings) {
    // Find the half-edges of the ring by walking its coordinates.
    std::uint64_t lowest = UINT64_MAX, start = UINT64_MAX;
    for (std::size_t i = 0; i + 1 < r.coords.size(); ++i) {
      // Brute-force match: a half-edge belongs to this step when its from and to nodes sit at
      // consecutive ring coordinates.
      for (std::size_t h = 0; h < run.graph.half_edges.size(); ++h) {
        const HalfEdge& he = run.graph.half_edges[h];
        if (run.graph.node_x[he.from] == r.coords[i].x && run.graph.node_y[he.from] == r.coords[i].y &&
            run.graph.node_x[he.to] == r.coords[i + 1].x && run.graph.node_y[he.to] == r.coords[i + 1].y) {
          lowest = std::min<std::uint64_t>(lowest, h);
          if (i == 0) start = h;
          EXPECT_FALSE(seen[h]) << "half-edge on two rings";
          seen[h] = 1;
        }
      }
    }
    EXPECT_EQ(start, lowest);
    if (!first) {
      // Strictly greater, so two rings can never share a start half-edge.
      EXPECT_GT(start, prev_start);
    }
    prev_start = start;
    first = false;
  }
}

TEST(RingTracing, Fixtures) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<double> areas;  // sorted signed areas of all rings
    std::size_t outer_coords;   // coordinates of the most negative ring
  };
  // Worked counts. Two unit squares sharing an edge give an outer ring of -2 whose 6 distinct
  // corners, plus the closing point, make 7 coordinates. The square with a tail loses the tail as
  // a dangle and keeps the areas {-1, 1}. Each triangle of the figure of eight has area 1 and 3
  // corners, giving 4 coordinates.
  const std::vector<Case> cases = {
      {"two squares sharing an edge", concat({square(0, 0, 1), square(1, 0, 1)}), {-2, 1, 1}, 7},
      {"square inside square", concat({square(0, 0, 10), square(4, 4, 2)}), {-100, -4, 4, 100}, 5},
      // The outer walk passes the shared corner twice and is split there
      // into one clockwise ring per triangle.
      {"figure of eight",
       concat({polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}}), polyline({{1, 1}, {2, 2}, {0, 2}, {1, 1}})}),
       {-1, -1, 1, 1},
       4},
      {"square with a tail", concat({square(0, 0, 1), {seg(1, 1, 2, 3)}}), {-1, 1}, 5},
  };
  for (const Case& c : cases) {
    GraphRun run = run_graph(c.segments);
    EXPECT_EQ(ring_areas(run), c.areas) << c.name;
    // None of these fixtures has a bridge, so no cut edges may appear.
    EXPECT_TRUE(run.faces.cut_edges.empty()) << c.name;
    // The most negative signed area picks out the outside walk of the whole piece.
    auto outer = std::min_element(run.faces.rings.begin(), run.faces.rings.end(), [](const auto& a, const auto& b) {
      return shoelace(a.coords) < shoelace(b.coords);
    });
    ASSERT_NE(outer, run.faces.rings.end());
    EXPECT_EQ(outer->coords.size(), c.outer_coords) << c.name;
  }
}

// Rings must not mix the two squares: a ring starting on x = 0 or x = 10 stays on those lines, and
// a ring starting elsewhere never touches them. The inner square spans x = 4 to 6.
TEST(RingTracing, SquareInsideSquareKeepsTheBoundariesApart) {
  GraphRun run = run_graph(concat({square(0, 0, 10), square(4, 4, 2)}));
  for (const TracedRing& r : run.faces.rings) {
    const bool big = r.coords[0].x == 0 || r.coords[0].x == 10;
    for (const Coord3& p : r.coords) EXPECT_EQ(p.x == 0 || p.x == 10, big);
  }
}

TEST(RingTracing, ProvenanceAndGraphKeysOnlyWhenAskedFor) {
  // Bottom edge carries lines 4 and 2 (merged); the rest line 6.
  std::vector<Segment> segs = {seg(0, 0, 1, 0, 4), seg(1, 0, 0, 0, 2), seg(1, 0, 1, 1, 6), seg(1, 1, 0, 1, 6),
                               seg(0, 1, 0, 0, 6)};
  PolygonizerOptions opts;
  opts.provenance.enabled = true;
  opts.provenance.include_boundary_line_ids = true;
  opts.node_input = true;
  GraphRun run = run_graph(segs, opts);
  ASSERT_EQ(run.faces.rings.size(), 2u);
  const TracedRing& r = run.faces.rings[0];
  EXPECT_EQ(r.boundary_line_ids, (std::vector<std::uint32_t>{2, 4, 6}));
  EXPECT_EQ(r.edge_line_ids, (std::vector<std::uint32_t>{2, 6, 6, 6}));
  ASSERT_EQ(r.edge_keys.size(), 4u);
  ASSERT_EQ(r.node_ids.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Edge keys are node pairs stored with the smaller node id first.
    EXPECT_LT(r.edge_keys[i].first, r.edge_keys[i].second);
    // The expected value reduces to node_ids[i] itself whenever node_ids[i] is one end of
    // edge_keys[i], so this passes exactly when each node id is an end of its edge key.
    EXPECT_EQ(r.node_ids[i], std::min(r.edge_keys[i].first, r.edge_keys[i].second) == r.node_ids[i]
                                 ? r.edge_keys[i].first
                                 : r.edge_keys[i].second);
  }
  // Provenance stays enabled here, yet dropping include_boundary_line_ids alone leaves
  // boundary_line_ids empty.
  opts.provenance.include_boundary_line_ids = false;
  EXPECT_TRUE(run_graph(segs, opts).faces.rings[0].boundary_line_ids.empty());
}

// ---- Pinched faces ----

// The links after face linking and after the pinch step, on one graph.
struct Links {
  // linked holds the successor of each half-edge after face linking; split holds the successors
  // after the pinch step, with kNoHalfEdge for bridge half-edges.
  PlanarGraph graph;
  std::vector<std::uint64_t> linked, split;
};

// Runs the graph stages in order: build, sort each node's edges, prune dangles, link. split starts
// as a copy of linked and is then rewritten in place.
Links links_of(const std::vector<Segment>& segments) {
  Links out;
  build_planar_graph(out.graph, segments);
  sort_node_edges(out.graph);
  prune_dangles(out.graph);
  link_next_half_edges(out.graph, out.linked);
  out.split = out.linked;
  // The faces are labelled from the unsplit links, so pinch nodes are found on the walks as first
  // linked.
  split_pinched_faces(out.graph, out.split, label_faces(out.graph, out.linked));
  return out;
}

TEST(PinchedFaces, LinksChangeOnlyAtPinchNodes) {
  const auto tri_left = polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}});
  const auto tri_right = polyline({{5, 0}, {7, 0}, {6, 1}, {5, 0}});
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::size_t bridges;
  };
  const std::vector<Case> cases = {
      {"figure of eight", concat({tri_left, polyline({{2, 0}, {3, 1}, {4, 0}, {2, 0}})}), 0},
      {"two squares sharing an edge", concat({square(0, 0, 1), square(1, 0, 1)}), 0},
      {"square inside square", concat({square(0, 0, 10), square(4, 4, 2)}), 0},
      {"two triangles, one bridge", concat({tri_left, tri_right, {seg(2, 0, 5, 0)}}), 1},
      {"chain of two bridges", concat({tri_left, tri_right, {seg(2, 0, 3, 0), seg(3, 0, 5, 0)}}), 2},
      {"bridge between two pieces inside a shell",
       concat({square(0, 0, 20), square(2, 2, 2), square(10, 2, 2), {seg(4, 4, 10, 4)}}), 1},
  };
  for (const Case& c : cases) {
    const Links l = links_of(c.segments);
    const auto& he = l.graph.half_edges;
    std::size_t bridges = 0;
    // Half-edges come in pairs 2k and 2k+1 for edge k. An edge counts as a bridge when the pinch
    // step cleared the successors of both its half-edges.
    for (std::size_t h = 0; h < he.size(); h += 2) {
      bridges += l.split[h] == kNoHalfEdge && l.split[h + 1] == kNoHalfEdge;
    }
    EXPECT_EQ(bridges, c.bridges) << c.name;
    // Pinch nodes: two outgoing half-edges on one face walk of the links.
    const FaceLabels faces = label_faces(l.graph, l.linked);
    std::vector<std::uint8_t> pinch(l.graph.node_count(), 0);
    // A node is a pinch when two of its outgoing half-edges carry the same face label, that is,
    // when one face walk leaves the node twice.
    for (std::size_t v = 0; v < l.graph.node_count(); ++v) {
      std::vector<std::uint64_t> f;
      for (std::uint64_t h : l.graph.node_edges[v]) f.push_back(faces.face[h]);
      std::sort(f.begin(), f.end());
      pinch[v] = std::adjacent_find(f.begin(), f.end()) != f.end();
    }
    std::vector<std::uint8_t> hit(he.size(), 0);
    // A link that changed must belong to a half-edge leaving a pinch node; every other link has to
    // survive the split untouched.
    for (std::size_t h = 0; h < he.size(); ++h) {
      if (l.split[h] == l.linked[h]) continue;
      // Only the links of half-edges leaving a pinch node change.
      EXPECT_TRUE(pinch[he[h].from]) << c.name << ": half-edge " << h;
    }
    // Off the bridges the successor map stays one-to-one, and nothing links
    // into a bridge.
    for (std::size_t h = 0; h < he.size(); ++h) {
      // Bridge half-edges have no successor and are skipped. For the rest, hit counts
      // predecessors, so a second arrival at the same successor fails.
      if (l.split[h] == kNoHalfEdge) continue;
      EXPECT_NE(l.split[l.split[h]], kNoHalfEdge) << c.name << ": " << h << " links into a bridge";
      EXPECT_EQ(hit[l.split[h]]++, 0) << c.name << ": " << l.split[h] << " has two predecessors";
    }
  }
}

// ---- Bridges ----

TEST(Bridges, TwoTrianglesJoinedByOneSegment) {
  // Bridge id 99 joins the two triangles. Since both of its ends lie on cycles, dangle pruning
  // must not remove it.
  std::vector<Segment> segs = concat({polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}}),
                                      polyline({{5, 0}, {7, 0}, {6, 1}, {5, 0}}), {seg(2, 0, 5, 0, 99)}});
  GraphRun run = run_graph(segs);
  EXPECT_TRUE(run.dangles.empty());
  EXPECT_EQ(ring_areas(run), (std::vector<double>{-1, -1, 1, 1}));
  // Each triangle yields two rings of 4 coordinates. The bridge appears only as a cut edge, from
  // (2,0) to (5,0), and lies on no ring.
  expect_cut_edges(run, {{{2, 0}, {5, 0}}});
  for (const TracedRing& r : run.faces.rings) EXPECT_EQ(r.coords.size(), 4u);
}

TEST(Bridges, SquareJoinedToASquareInside) {
  // The diagonal from the outer corner (0,0) to the inner corner (4,4) is a bridge. The four rings
  // keep 5 coordinates each, so the bridge adds no points to any ring.
  std::vector<Segment> segs = concat({square(0, 0, 10), square(4, 4, 2), {seg(0, 0, 4, 4)}});
  GraphRun run = run_graph(segs);
  EXPECT_EQ(ring_areas(run), (std::vector<double>{-100, -4, 4, 100}));
  expect_cut_edges(run, {{{0, 0}, {4, 4}}});
  for (const TracedRing& r : run.faces.rings) EXPECT_EQ(r.coords.size(), 5u);
}

TEST(Bridges, ChainOfTwoBridgesAndBridgesMeetingAtOneNode) {
  const auto tri_left = polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}});
  const auto tri_right = polyline({{5, 0}, {7, 0}, {6, 1}, {5, 0}});
  {
    // The bridge segments are given in reverse order, yet the cut edges must still come out sorted
    // by edge.
    GraphRun run = run_graph(concat({tri_left, tri_right, {seg(3, 0, 5, 0), seg(2, 0, 3, 0)}}));
    EXPECT_EQ(ring_areas(run), (std::vector<double>{-1, -1, 1, 1}));
    EXPECT_TRUE(run.dangles.empty());
    // Cut edges come in edge order: (2,0)-(3,0) has the lower node pair.
    expect_cut_edges(run, {{{2, 0}, {3, 0}}, {{3, 0}, {5, 0}}});
  }
  {
    // Three triangles hung on one hub node by three bridges.
    const auto tri_top = polyline({{3, 4}, {4, 4}, {3.5, 5}, {3, 4}});
    // Hub (3.5, 2) joins three triangles through three bridges; each triangle gives an interior
    // ring and an outside ring, so 6 rings result.
    GraphRun run = run_graph(concat({tri_left, tri_right, tri_top,
                                     {seg(2, 0, 3.5, 2), seg(5, 0, 3.5, 2), seg(3.5, 2, 3, 4)}}));
    EXPECT_EQ(run.faces.rings.size(), 6u);
    EXPECT_EQ(run.faces.cut_edges.size(), 3u);
  }
}

TEST(Bridges, BridgeBetweenTwoPiecesInsideAShell) {
  // Two small squares inside a big one, joined to each other by a bridge:
  // big interior, big outside, two small interiors, two small outsides.
  GraphRun run = run_graph(concat({square(0, 0, 20), square(2, 2, 2), square(10, 2, 2), {seg(4, 4, 10, 4)}}));
  // Each small square gives +4 and -4, and the big square gives +400 and -400, so the sorted list
  // pairs each area with its negative.
  EXPECT_EQ(ring_areas(run), (std::vector<double>{-400, -4, -4, 4, 4, 400}));
  EXPECT_EQ(run.faces.cut_edges.size(), 1u);
}

// Random subsets of a unit grid are planar and noded. After pruning, the cut
// edges must be exactly the graph's bridges (edges whose removal disconnects
// their ends), every other live half-edge must lie on exactly one ring, and
// the signed ring areas must cancel (each piece's faces against its outside).
TEST(Bridges, CutEdgesAreExactlyTheBridgesOfRandomGridGraphs) {
  // A fixed seed makes every round reproducible, so a failure reported with its round number can
  // be rerun.
  std::mt19937 rng(2024);
  int bridges_seen = 0;
  for (int round = 0; round < 300; ++round) {
    const int n = 5;
    std::vector<Segment> segs;
    for (int i = 0; i <= n; ++i) {
      for (int j = 0; j < n; ++j) {
        // Each unit edge of the 5 by 5 lattice is kept with 65% probability. Horizontal ids i*10+j
        // stay below 55 and vertical ids start at 100, so no two edges share an id.
        if (rng() % 100 < 65) segs.push_back(seg(j, i, j + 1, i, i * 10 + j));
        if (rng() % 100 < 65) segs.push_back(seg(i, j, i, j + 1, 100 + i * 10 + j));
      }
    }
    if (segs.empty()) continue;
    GraphRun run = run_graph(segs);
    const PlanarGraph& g = run.graph;

    // Brute force: a live edge is a bridge when its ends fall apart without it.
    std::vector<std::pair<XY, XY>> bridges;
    // Edge k owns half-edges 2k and 2k+1, and g.segments[k] gives its end positions.
    for (std::size_t k = 0; k < g.segments.size(); ++k) {
      // Edges pruned as dangles are not live and cannot be bridges.
      if (g.half_edges[2 * k].removed) continue;
      std::vector<char> reached(g.node_count(), 0);
      std::vector<std::uint64_t> stack = {g.half_edges[2 * k].from};
      reached[stack[0]] = 1;
      while (!stack.empty()) {
        const std::uint64_t v = stack.back();
        stack.pop_back();
        for (std::uint64_t h : g.node_edges[v]) {
          // The search skips removed half-edges and both halves of edge k (h / 2 == k), so it asks
          // whether edge k's ends stay connected without it.
          if (g.half_edges[h].removed || h / 2 == k || reached[g.half_edges[h].to]) continue;
          reached[g.half_edges[h].to] = 1;
          stack.push_back(g.half_edges[h].to);
        }
      }
      // Expected bridges are collected in edge order and oriented from segment start to end, the
      // order and direction expect_cut_edges demands.
      if (!reached[g.half_edges[2 * k].to]) {
        bridges.push_back({{g.segments[k].start.x, g.segments[k].start.y}, {g.segments[k].end.x, g.segments[k].end.y}});
      }
    }
    bridges_seen += static_cast<int>(bridges.size());
    expect_cut_edges(run, bridges);

    std::size_t live = 0, on_rings = 0;
    for (const HalfEdge& h : g.half_edges) live += !h.removed;
    double area_sum = 0;
    for (const TracedRing& r : run.faces.rings) {
      on_rings += r.edge_line_ids.size();
      area_sum += shoelace(r.coords);
      EXPECT_TRUE(r.coords.front() == r.coords.back());
    }
    // Each live half-edge lies on exactly one ring unless it is half of a bridge. For example, two
    // unit cells joined by a bridge have 16 ring half-edges plus 2 bridge half-edges, giving 18
    // live half-edges.
    EXPECT_EQ(on_rings + 2 * bridges.size(), live) << "round " << round;
    // Integer coordinates this small give exact areas, so each piece's bounded faces cancel its
    // outside walk to exactly zero.
    EXPECT_EQ(area_sum, 0.0) << "round " << round;
    // Stops at the first failing round so one fault does not flood the log.
    if (HasFailure()) break;
  }
  // Guards the check itself: the random graphs must actually produce bridges, or the comparison
  // above proves little.
  EXPECT_GT(bridges_seen, 20);
}

// ---- The successor table ----

TEST(SuccessorTable, SecondLeaseOnOneThreadIsAnInternalFailure) {
  // A lease holds the calling thread's successor table; a second lease on the same thread while
  // the first is alive throws std::logic_error.
  SuccessorTableLease lease;
  EXPECT_THROW(SuccessorTableLease second, std::logic_error);
  // Tracing inside a held lease fails the same way.
  PlanarGraph g;
  build_planar_graph(g, square(0, 0, 1));
  // trace_faces takes the thread's lease itself, so it throws while the test still holds one.
  EXPECT_THROW(trace_faces(g, {}), std::logic_error);
}

TEST(SuccessorTable, MemoryIsKeptForTheThreadsNextCall) {
  // Two disjoint unit squares give 8 edges and therefore 16 half-edges, which sizes the table to
  // at least 16.
  run_graph(concat({square(0, 0, 1), square(3, 0, 1)}));
  const std::vector<std::uint64_t>* address = nullptr;
  std::size_t capacity = 0;
  {
    SuccessorTableLease lease;
    address = &lease.table();
    capacity = lease.table().capacity();
  }
  EXPECT_GE(capacity, 16u);
  // A smaller run afterwards must reuse the same vector: same address and same capacity, with no
  // shrinking or reallocation.
  run_graph(square(0, 0, 1));
  SuccessorTableLease lease;
  EXPECT_EQ(&lease.table(), address);
  EXPECT_EQ(lease.table().capacity(), capacity);
}

// ---- Classification ----

TEST(Classify, SplitsShellsHolesAndInvalidRings) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::size_t shells, holes, invalid;
  };
  // The outside walk of a piece has negative area and is counted as a hole, so one square gives 1
  // shell and 1 hole. Without noding, the collinear triangle's two walks both have area 0 and land
  // in invalid.
  const std::vector<Case> cases = {
      {"one square", square(0, 0, 1), 1, 1, 0},
      {"square inside square", concat({square(0, 0, 10), square(4, 4, 2)}), 2, 2, 0},
      // Overlapping collinear edges without noding: every walk has area 0.
      {"collinear triangle", polyline({{0, 0}, {1, 0}, {2, 0}, {0, 0}}), 0, 0, 2},
      {"figure of eight", concat({polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}}), polyline({{1, 1}, {2, 2}, {0, 2}, {1, 1}})}),
       2, 2, 0},
  };
  for (const Case& c : cases) {
    GraphRun run = run_graph(c.segments);
    // Passing false asks for no graph keys, which the shell check below confirms.
    ClassifiedRings out = classify_rings(std::move(run.faces.rings), false);
    EXPECT_EQ(out.shells.size(), c.shells) << c.name;
    EXPECT_EQ(out.holes.size(), c.holes) << c.name;
    EXPECT_EQ(out.invalid.size(), c.invalid) << c.name;
    for (const auto& s : out.shells) {
      EXPECT_GT(signed_ring_area(s.polygon.exterior), 0) << c.name;
      EXPECT_FALSE(s.graph_keys.has_value());
    }
    for (const auto& h : out.holes) EXPECT_LT(signed_ring_area(h.polygon.exterior), 0) << c.name;
  }
}

TEST(Classify, DegenerateWalksAreInvalid) {
  auto ring = [](std::vector<XY> pts) {
    TracedRing r;
    for (const XY& p : pts) r.coords.push_back({p.x, p.y, 0});
    // Every edge of these hand-built rings carries line id 1, one id per edge.
    r.edge_line_ids.assign(pts.size() - 1, 1);
    return r;
  };
  std::vector<TracedRing> rings;
  rings.push_back(ring({{0, 0}, {1, 0}, {0, 0}}));                      // out and back
  rings.push_back(ring({{0, 0}, {1, 1}, {2, 2}, {0, 0}}));              // three points, no area
  rings.push_back(ring({{-0.0, 0}, {0, 0}, {1, 0}, {0.0, 0}}));         // -0 and +0 are one point
  rings.push_back(ring({{0, 0}, {1e308, 0}, {0, 1e308}, {0, 0}}));      // area overflows
  rings.push_back(ring({{0, 0}, {1, 0}, {0, 1}, {0, 0}}));              // the one valid ring
  // The four degenerate rings must all be rejected, and the single valid counterclockwise triangle
  // becomes the one shell.
  ClassifiedRings out = classify_rings(std::move(rings), true);
  EXPECT_EQ(out.invalid.size(), 4u);
  ASSERT_EQ(out.shells.size(), 1u);
  EXPECT_TRUE(out.holes.empty());
  // The first invalid entry is the out-and-back walk, and it keeps its two per-edge line ids with
  // no holes attached.
  EXPECT_EQ(out.invalid[0].exterior_line_ids.size(), 2u);
  EXPECT_TRUE(out.invalid[0].holes.empty());
}

TEST(Classify, GraphKeysAreSortedUniqueAndSharedOnlyUnderNodeInput) {
  PolygonizerOptions opts;
  opts.node_input = true;
  // A ring that comes back to its start along other edges: the start node is
  // listed once.
  GraphRun run = run_graph(square(0, 0, 1), opts);
  // One square gives a single hole, its outside walk.
  ClassifiedRings out = classify_rings(std::move(run.faces.rings), true);
  ASSERT_EQ(out.holes.size(), 1u);
  const RingGraphKeys& keys = *out.holes[0].graph_keys;
  EXPECT_EQ(keys.vertex_ids->size(), 4u);
  EXPECT_EQ(keys.edge_keys->size(), 4u);
  EXPECT_TRUE(std::is_sorted(keys.vertex_ids->begin(), keys.vertex_ids->end()));
  EXPECT_TRUE(std::adjacent_find(keys.vertex_ids->begin(), keys.vertex_ids->end()) == keys.vertex_ids->end());
  EXPECT_TRUE(std::is_sorted(keys.edge_keys->begin(), keys.edge_keys->end()));
  for (const auto& s : out.shells) ASSERT_TRUE(s.graph_keys.has_value());
  // Copies share the arrays rather than duplicating them.
  const RingGraphKeys copy = keys;
  EXPECT_EQ(copy.vertex_ids.get(), keys.vertex_ids.get());
  EXPECT_EQ(keys.vertex_ids.use_count(), 2);
}

TEST(Classify, BoundaryIdsAreStoredSortedAndUnique) {
  OutputPolygon p;
  p.boundary_line_ids = {42};
  // The setter replaces the old {42}, then sorts the new ids and drops duplicates, so {5,1,5,3,1}
  // becomes {1,3,5}.
  set_boundary_line_ids(p, {5, 1, 5, 3, 1});
  EXPECT_EQ(p.boundary_line_ids, (std::vector<std::uint32_t>{1, 3, 5}));
}

TEST(Classify, TriangleFarFromTheOriginHasExactArea) {
  // A right triangle with legs of 1 placed at 1e9. Exact areas of 0.5 and -0.5 are required, even
  // though raw coordinate products there are near 1e18.
  GraphRun run = run_graph(polyline({{1e9, 1e9}, {1e9 + 1, 1e9}, {1e9, 1e9 + 1}, {1e9, 1e9}}));
  ClassifiedRings out = classify_rings(std::move(run.faces.rings), false);
  ASSERT_EQ(out.shells.size(), 1u);
  ASSERT_EQ(out.holes.size(), 1u);
  EXPECT_EQ(signed_ring_area(out.shells[0].polygon.exterior), 0.5);
  EXPECT_EQ(signed_ring_area(out.holes[0].polygon.exterior), -0.5);
}

// ---- Independence from input order and thread count ----

// A mixed fixture: a grid of cells, pieces with bridges, a figure of eight,
// dangles, duplicate edges, and points whose zeros carry either sign and
// whose z differs between copies.
std::vector<Segment> mixed_fixture() {
  // A 24 by 24 lattice with every unit edge present, so all its cells are bounded faces.
  std::vector<Segment> segs;
  const int n = 24;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < n; ++j) {
      segs.push_back(seg(j, i, j + 1, i, i * 100 + j));
      segs.push_back(seg(i, j, i, j + 1, 5000 + i * 100 + j));
    }
  }
  // The extras are two triangles joined by bridge 3, a square joined to an inner square by bridge
  // 6, a figure of eight, a dangle from the lattice corner (24,24), and id 77 duplicating the
  // lattice's bottom edge at (0,0)-(1,0).
  auto more = concat({polyline({{40, 0}, {42, 0}, {41, 1}, {40, 0}}, 1), polyline({{45, 0}, {47, 0}, {46, 1}, {45, 0}}, 2),
                      {seg(42, 0, 45, 0, 3)}, square(50, 50, 10, 4), square(54, 54, 2, 5), {seg(50, 50, 54, 54, 6)},
                      polyline({{30, 30}, {32, 30}, {31, 31}, {30, 30}}, 7),
                      polyline({{31, 31}, {32, 32}, {30, 32}, {31, 31}}, 8), {seg(24, 24, 28, 28, 9)},
                      {seg(0, 0, 1, 0, 77)}});
  segs.insert(segs.end(), more.begin(), more.end());
  std::mt19937 rng(7);
  // For about half the segments, zero x0 and y1 values become -0.0, and every endpoint gets a
  // random z in {0,1,2}. Copies of one point therefore disagree in sign of zero and in z, and the
  // graph must still resolve them the same way for every input order.
  for (Segment& s : segs) {
    if (rng() % 2) {
      if (s.x0 == 0) s.x0 = -0.0;
      if (s.y1 == 0) s.y1 = -0.0;
    }
    s.z0 = static_cast<double>(rng() % 3);
    s.z1 = static_cast<double>(rng() % 3);
  }
  return segs;
}

struct Snapshot {
  // The raw bits of each node's x, y and z are stored, so -0.0 and +0.0, or a different z choice,
  // count as a difference.
  std::vector<std::uint64_t> node_bits;
  // The destination of each outgoing half-edge, node by node, which records the sorted edge order
  // around every node.
  std::vector<std::uint64_t> edges;
  std::vector<std::vector<double>> rings;
  std::vector<std::vector<std::uint32_t>> ring_ids;
  std::size_t dangles = 0, cut = 0;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::vector<Segment>& segs) {
  PolygonizerOptions opts;
  opts.node_input = true;
  opts.provenance.enabled = opts.provenance.include_boundary_line_ids = true;
  GraphRun run = run_graph(segs, opts);
  Snapshot s;
  for (std::size_t v = 0; v < run.graph.node_count(); ++v) {
    s.node_bits.push_back(std::bit_cast<std::uint64_t>(run.graph.node_x[v]));
    s.node_bits.push_back(std::bit_cast<std::uint64_t>(run.graph.node_y[v]));
    s.node_bits.push_back(std::bit_cast<std::uint64_t>(run.graph.node_z[v]));
    // The order of node_edges is part of the snapshot, so sorting around nodes must not depend on
    // input order either.
    for (std::uint64_t h : run.graph.node_edges[v]) s.edges.push_back(run.graph.half_edges[h].to);
  }
  for (const TracedRing& r : run.faces.rings) {
    std::vector<double> c;
    for (const Coord3& p : r.coords) c.insert(c.end(), {p.x, p.y, p.z});
    s.rings.push_back(c);
    s.ring_ids.push_back(r.boundary_line_ids);
  }
  s.dangles = run.dangles.size();
  s.cut = run.faces.cut_edges.size();
  return s;
}

TEST(Determinism, ShuffledReversedAndThreadLimitedRunsAgree) {
  const std::vector<Segment> segs = mixed_fixture();
  Snapshot all_threads = snapshot(segs);
  // The cut edges are the two bridges, segments 3 and 6; the lattice-corner segment is a dangle,
  // not a cut edge.
  EXPECT_EQ(all_threads.cut, 2u);
  EXPECT_GT(all_threads.dangles, 0u);

  std::vector<Segment> rev(segs.rbegin(), segs.rend());
  EXPECT_TRUE(snapshot(rev) == all_threads);
  std::vector<Segment> shuffled = segs;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  EXPECT_TRUE(snapshot(shuffled) == all_threads);
  {
    // Parallelism is limited to one thread until this scope ends, so serial and parallel runs can
    // be compared.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_TRUE(snapshot(segs) == all_threads);
    EXPECT_TRUE(snapshot(shuffled) == all_threads);
  }
}

}  // namespace
}  // namespace facetloom

namespace facetloom {
namespace {

using namespace facetloom::testing;

// The bridge fixtures through the whole pipeline: a bridge belongs to no
// polygon, and the walks on either side of it still become rings.
TEST(Bridges, WholePipelineFixtures) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::size_t polygons;
    std::vector<std::size_t> holes_per_polygon;  // sorted
    std::size_t cut_edges;
    std::uint64_t unassigned;
  };
  const auto tri_left = polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}});
  const auto tri_right = polyline({{5, 0}, {7, 0}, {6, 1}, {5, 0}});
  // Unassigned holes are outside walks that no shell takes. Two bridged triangles leave both
  // outsides unassigned. With the inner square, the big square takes the inner square's outside
  // walk as its one hole, and only the big square's outside stays unassigned.
  const std::vector<Case> cases = {
      {"two triangles, one bridge", concat({tri_left, tri_right, {seg(2, 0, 5, 0)}}), 2, {0, 0}, 1, 2},
      {"square bridged to a square inside", concat({square(0, 0, 10), square(4, 4, 2), {seg(0, 0, 4, 4)}}), 2, {0, 1},
       1, 1},
      {"chain of two bridges", concat({tri_left, tri_right, {seg(2, 0, 3, 0), seg(3, 0, 5, 0)}}), 2, {0, 0}, 2, 2},
  };
  for (const Case& c : cases) {
    PolygonizerOptions opts;
    // Only timings are switched on, yet the test reads diagnostics->unassigned_hole_count below.
    opts.diagnostics.timings = true;
    auto result = polygonize_segments(c.segments, opts);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->polygons.size(), c.polygons) << c.name;
    std::vector<std::size_t> holes;
    for (const OutputPolygon& p : result->polygons) holes.push_back(p.holes.size());
    std::sort(holes.begin(), holes.end());
    EXPECT_EQ(holes, c.holes_per_polygon) << c.name;
    EXPECT_EQ(result->cut_edges.size(), c.cut_edges) << c.name;
    EXPECT_TRUE(result->invalid_rings.empty()) << c.name;
    EXPECT_EQ(result->diagnostics->unassigned_hole_count, c.unassigned) << c.name;
  }
}

}  // namespace
}  // namespace facetloom

namespace facetloom {
namespace {

using namespace facetloom::testing;

// ---- Walks split at pinch nodes ----

// True when no vertex of the closed ring occurs twice (the closing one aside).
bool passes_each_point_once(const Ring& r) {
  // Only x and y are compared; the closing point is skipped, and sorting brings equal points
  // together so adjacent_find can spot repeats.
  std::vector<std::pair<double, double>> pts;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) pts.push_back({r[i].x, r[i].y});
  std::sort(pts.begin(), pts.end());
  return std::adjacent_find(pts.begin(), pts.end()) == pts.end();
}

Ring ring_of(const std::vector<XY>& pts) {
  Ring r;
  for (const XY& p : pts) r.push_back({p.x, p.y, 0});
  // Closes the ring by repeating its first point, with z set to 0 throughout.
  r.push_back(r.front());
  return r;
}

TEST(PinchSplit, TouchingFixturesGiveSimpleRings) {
  struct Expected {
    Ring exterior;
    std::vector<Ring> holes;
  };
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    TouchPolicy policy;
    std::vector<Expected> polygons;  // in output order
    std::uint64_t unassigned;
  };
  const auto shell = square(0, 0, 10);
  const auto touching_triangle = polyline({{0, 5}, {4, 4}, {4, 6}, {0, 5}});
  // The noded shell gains the touch point (0,5) as a fifth vertex, so the expected exterior lists
  // it last before closing.
  const Ring square_split_at_touch = ring_of({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}});
  const Ring triangle = ring_of({{0, 5}, {4, 4}, {4, 6}});
  const Ring triangle_cw = ring_of({{0, 5}, {4, 6}, {4, 4}});
  // Under AllowPointTouchDisallowEdgeShare the triangle touching the shell becomes the shell's
  // hole, leaving 1 unassigned outside walk. Under TreatAnyTouchAsDisjoint it is not taken, so 2
  // are unassigned. Two squares meeting at a corner share one outside walk, split at (1,1) into
  // two unassigned holes.
  const std::vector<Case> cases = {
      {"triangle touching its shell at one node",
       concat({shell, touching_triangle}),
       TouchPolicy::AllowPointTouchDisallowEdgeShare,
       {{square_split_at_touch, {triangle_cw}}, {triangle, {}}},
       1},
      {"the same under TreatAnyTouchAsDisjoint",
       concat({shell, touching_triangle}),
       TouchPolicy::TreatAnyTouchAsDisjoint,
       {{square_split_at_touch, {}}, {triangle, {}}},
       2},
      {"two holes touching at one vertex",
       concat({shell, polyline({{3, 4}, {5, 5}, {3, 6}, {3, 4}}), polyline({{5, 5}, {7, 4}, {7, 6}, {5, 5}})}),
       TouchPolicy::AllowPointTouchDisallowEdgeShare,
       {{ring_of({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
         {ring_of({{3, 4}, {3, 6}, {5, 5}}), ring_of({{5, 5}, {7, 6}, {7, 4}})}},
        {ring_of({{3, 4}, {5, 5}, {3, 6}}), {}},
        {ring_of({{5, 5}, {7, 4}, {7, 6}}), {}}},
       1},
      {"two squares touching at one corner",
       concat({square(0, 0, 1), square(1, 1, 1)}),
       TouchPolicy::AllowPointTouchDisallowEdgeShare,
       {{ring_of({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), {}}, {ring_of({{1, 1}, {2, 1}, {2, 2}, {1, 2}}), {}}},
       2},
      {"figure eight drawn as one closed line",
       polyline({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}}),
       TouchPolicy::AllowPointTouchDisallowEdgeShare,
       {{ring_of({{0, 0}, {1, 1}, {0, 2}}), {}}, {ring_of({{1, 1}, {2, 0}, {2, 2}}), {}}},
       2},
  };
  for (const Case& c : cases) {
    PolygonizerOptions opts;
    opts.node_input = true;
    opts.containment.touch_policy = c.policy;
    opts.diagnostics.enabled = true;
    auto result = polygonize_segments(c.segments, opts);
    ASSERT_TRUE(result) << c.name;
    ASSERT_EQ(result->polygons.size(), c.polygons.size()) << c.name;
    for (std::size_t i = 0; i < c.polygons.size(); ++i) {
      const OutputPolygon& p = result->polygons[i];
      EXPECT_EQ(xy_of(p.exterior), xy_of(c.polygons[i].exterior)) << c.name << " polygon " << i;
      ASSERT_EQ(p.holes.size(), c.polygons[i].holes.size()) << c.name << " polygon " << i;
      for (std::size_t k = 0; k < p.holes.size(); ++k) {
        EXPECT_EQ(xy_of(p.holes[k]), xy_of(c.polygons[i].holes[k])) << c.name << " polygon " << i << " hole " << k;
      }
    }
    // Unassigned holes count as holes too, so hole_count adds them to the assigned ones, and
    // ring_count is shells plus holes.
    const DiagnosticsReport& report = *result->diagnostics;
    EXPECT_EQ(report.unassigned_hole_count, c.unassigned) << c.name;
    std::uint64_t holes = c.unassigned;
    for (const Expected& e : c.polygons) holes += e.holes.size();
    EXPECT_EQ(report.shell_count, c.polygons.size()) << c.name;
    EXPECT_EQ(report.hole_count, holes) << c.name;
    EXPECT_EQ(report.ring_count, c.polygons.size() + holes) << c.name;
    EXPECT_TRUE(result->invalid_rings.empty()) << c.name;
  }
}

// Random pre-noded line work on a unit lattice: grids with random deletions
// give cells touching at corners, pieces nested in others, trees and bridges.
std::vector<Segment> random_lattice(std::mt19937& rng, int n, unsigned keep_percent) {
  // ids advance whether or not an edge is kept, so each lattice position has one fixed id and no
  // two kept segments share an id.
  std::vector<Segment> segs;
  std::uint32_t id = 1;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (rng() % 100 < keep_percent) segs.push_back(seg(j, i, j + 1, i, id));
      ++id;
      if (rng() % 100 < keep_percent) segs.push_back(seg(i, j, i, j + 1, id));
      ++id;
    }
  }
  return segs;
}

// Rings of the faces: every block (biconnected piece) of the pruned graph
// other than a bridge with e edges and v nodes bounds e - v + 2 faces.
std::size_t facial_cycles_of_blocks(const PlanarGraph& g) {
  // Biconnected blocks are found by depth-first search with discovery times (disc) and low links
  // (low). Each half-edge is pushed on edge_stack when first crossed, and a block's edges are
  // popped when it closes.
  const std::size_t nodes = g.node_count();
  std::vector<int> disc(nodes, -1), low(nodes, 0);
  std::vector<std::uint64_t> edge_stack;
  std::size_t total = 0;
  int time = 0;
  // via is the half-edge used to enter v, and h ^ 1 is its twin, so skipping h ^ 1 == via stops
  // the search from walking straight back along the same edge.
  std::function<void(std::uint64_t, std::uint64_t)> dfs = [&](std::uint64_t v, std::uint64_t via) {
    disc[v] = low[v] = time++;
    for (std::uint64_t h : g.node_edges[v]) {
      if (g.half_edges[h].removed || (h ^ 1) == via) continue;
      const std::uint64_t w = g.half_edges[h].to;
      // Tree edge: w is new. After the recursion, low[w] shows the earliest node reachable from
      // w's subtree.
      if (disc[w] == -1) {
        edge_stack.push_back(h);
        dfs(w, h);
        low[v] = std::min(low[v], low[w]);
        if (low[w] >= disc[v]) {  // v separates the block holding h
          std::vector<std::uint64_t> block_nodes;
          std::size_t edges = 0;
          // Pops every edge pushed since h, which are exactly the edges of the block just closed.
          while (true) {
            const std::uint64_t e = edge_stack.back();
            edge_stack.pop_back();
            ++edges;
            block_nodes.push_back(g.half_edges[e].from);
            block_nodes.push_back(g.half_edges[e].to);
            if (e == h) break;
          }
          std::sort(block_nodes.begin(), block_nodes.end());
          block_nodes.erase(std::unique(block_nodes.begin(), block_nodes.end()), block_nodes.end());
          // Single-edge blocks are bridges and bound no face. A unit square block has 4 edges and
          // 4 nodes, giving 4 - 4 + 2 = 2 rings, its interior and its outside walk.
          if (edges > 1) total += edges - block_nodes.size() + 2;
        }
      } else if (disc[w] < disc[v]) {
        edge_stack.push_back(h);
        low[v] = std::min(low[v], disc[w]);
      }
    }
  };
  // Every node starts a search if unvisited; a node with only removed half-edges returns at once
  // and adds nothing.
  for (std::size_t v = 0; v < nodes; ++v) {
    if (disc[v] == -1) dfs(v, kNoHalfEdge);
  }
  return total;
}

TEST(PinchSplit, RandomArrangementsGiveTheFacesOfAnEulerCount) {
  std::mt19937 rng(99);
  std::size_t pinched_seen = 0;
  for (int round = 0; round < 400; ++round) {
    // Lattice sizes cycle from 3 to 8 and keep rates from 35% to 75%, mixing sparse trees with
    // dense grids.
    const std::vector<Segment> segs = random_lattice(rng, 3 + round % 6, 35 + 10 * (round % 5));
    if (segs.empty()) continue;
    GraphRun run = run_graph(segs);
    const PlanarGraph& g = run.graph;
    // Euler: bounded faces = E - V + C over the live graph.
    std::size_t live_edges = 0, live_nodes = 0, pieces = 0;
    std::vector<char> reached(g.node_count(), 0);
    for (std::size_t v = 0; v < g.node_count(); ++v) {
      bool live = false;
      for (std::uint64_t h : g.node_edges[v]) live |= !g.half_edges[h].removed;
      if (!live) continue;
      ++live_nodes;
      if (reached[v]) continue;
      ++pieces;
      std::vector<std::uint64_t> stack = {v};
      reached[v] = 1;
      while (!stack.empty()) {
        const std::uint64_t u = stack.back();
        stack.pop_back();
        for (std::uint64_t h : g.node_edges[u]) {
          if (g.half_edges[h].removed || reached[g.half_edges[h].to]) continue;
          reached[g.half_edges[h].to] = 1;
          stack.push_back(g.half_edges[h].to);
        }
      }
    }
    for (std::size_t h = 0; h < g.half_edges.size(); h += 2) live_edges += !g.half_edges[h].removed;
    const std::size_t faces = live_edges + pieces - live_nodes;
    const std::size_t rings = facial_cycles_of_blocks(g);
    // Every traced ring must visit each point once, which shows that walks through pinch nodes
    // were split.
    for (const TracedRing& r : run.faces.rings) EXPECT_TRUE(passes_each_point_once(r.coords)) << "round " << round;
    ClassifiedRings out = classify_rings(std::move(run.faces.rings), false);
    // Two holes through one node: one walk split at a pinch.
    std::vector<std::pair<double, double>> hole_points;
    for (const auto& h : out.holes) {
      const Ring& r = h.polygon.exterior;
      for (std::size_t i = 0; i + 1 < r.size(); ++i) hole_points.push_back({r[i].x, r[i].y});
    }
    std::sort(hole_points.begin(), hole_points.end());
    // A point shared by two hole rings means one outside walk was split at a pinch; these are
    // counted to show the case occurs.
    pinched_seen += std::adjacent_find(hole_points.begin(), hole_points.end()) != hole_points.end();
    // Each bounded face must give exactly one shell, and shells plus holes must match the block
    // count from facial_cycles_of_blocks.
    EXPECT_EQ(out.shells.size(), faces) << "round " << round;
    EXPECT_EQ(out.shells.size() + out.holes.size(), rings) << "round " << round;
    EXPECT_TRUE(out.invalid.empty()) << "round " << round;
    for (const auto& s : out.shells) EXPECT_GT(signed_ring_area(s.polygon.exterior), 0.0);
    for (const auto& h : out.holes) EXPECT_LT(signed_ring_area(h.polygon.exterior), 0.0);
    if (HasFailure()) break;
  }
  EXPECT_GT(pinched_seen, 20u);
}

// Everything a caller sees, bit for bit.
std::vector<double> flatten(const PolygonizeResult& r) {
  std::vector<double> out;
  const auto ring = [&](const Ring& x) {
    // Each ring is prefixed by its length, -1 separates a polygon's rings from its exterior ids,
    // and -2 opens each of the three line lists, so different layouts cannot flatten to the same
    // sequence.
    out.push_back(static_cast<double>(x.size()));
    for (const Coord3& c : x) out.insert(out.end(), {c.x, c.y, c.z});
  };
  for (const OutputPolygon& p : r.polygons) {
    ring(p.exterior);
    for (const Ring& h : p.holes) ring(h);
    out.push_back(-1);
    for (std::uint32_t id : p.exterior_line_ids) out.push_back(id);
  }
  for (const auto* list : {&r.dangles, &r.cut_edges, &r.invalid_rings}) {
    out.push_back(-2);
    for (const auto& l : *list) ring(l);
  }
  // Dereferenced unconditionally, so callers must enable diagnostics, as the test below does.
  const DiagnosticsReport& d = *r.diagnostics;
  for (auto v : {d.ring_count, d.shell_count, d.hole_count, d.unassigned_hole_count, d.invalid_ring_count}) {
    out.push_back(static_cast<double>(v));
  }
  out.push_back(d.unassigned_hole_area);
  return out;
}

TEST(PinchSplit, OutputDoesNotDependOnInputOrderDirectionOrThreads) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::vector<Segment> segs = random_lattice(rng, 4 + round % 5, 45 + 10 * (round % 4));
    // Nested and touching extras, and a line crossing the lattice.
    const double o = static_cast<double>(round % 3);
    // With node_input on, the small square, the triangle and the crossing line are noded into the
    // lattice. The offset o (0, 1 or 2) moves the triangle along the diagonal and the square along
    // x from round to round.
    for (const Segment& s : concat({square(o + 0.25, 0.25, 0.5), polyline({{o, o}, {o + 0.5, o + 0.25}, {o + 0.25, o + 0.5}, {o, o}}),
                                    {seg(0.5, -1, 2.5, 6)}})) {
      segs.push_back(s);
    }
    PolygonizerOptions opts;
    opts.node_input = true;
    opts.diagnostics.enabled = true;
    auto base = polygonize_segments(segs, opts);
    ASSERT_TRUE(base);
    const std::vector<double> expected = flatten(*base);
    for (const OutputPolygon& p : base->polygons) {
      EXPECT_TRUE(passes_each_point_once(p.exterior));
      for (const Ring& h : p.holes) EXPECT_TRUE(passes_each_point_once(h));
    }

    std::vector<Segment> shuffled = segs;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<Segment> flipped = segs;
    // Each segment is reversed end for end, with z swapped too, so the run tests direction
    // independence.
    for (Segment& s : flipped) {
      std::swap(s.x0, s.x1);
      std::swap(s.y0, s.y1);
      std::swap(s.z0, s.z1);
    }
    const auto same = [&](const std::vector<Segment>& input) {
      auto r = polygonize_segments(input, opts);
      // Compares with double ==, so unlike the bit snapshot above, -0.0 and 0.0 count as equal
      // here.
      return r && flatten(*r) == expected;
    };
    EXPECT_TRUE(same(shuffled)) << "round " << round;
    EXPECT_TRUE(same(flipped)) << "round " << round;
    {
      // Parallelism is limited to one thread for this scope, so the shuffled input is also checked
      // on a serial run.
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      EXPECT_TRUE(same(shuffled)) << "round " << round;
    }
    if (HasFailure()) break;
  }
}

TEST(PinchSplit, SquareWithOverflowingAreaGivesOneInvalidRing) {
  // A side of 2e160 gives an area of 4e320, beyond the double range, so the test expects no
  // polygons and one invalid ring of 5 coordinates.
  auto result = polygonize_segments(square(-1e160, -1e160, 2e160), PolygonizerOptions{});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->polygons.empty());
  ASSERT_EQ(result->invalid_rings.size(), 1u);
  EXPECT_EQ(result->invalid_rings[0].size(), 5u);
}

}  // namespace
}  // namespace facetloom
