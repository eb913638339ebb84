// Robustness of the C exports against hostile Arrow input. A seeded
// generator builds thousands of structurally plausible arrays and schemas
// (list and geoarrow.linestring layouts with random offsets, lengths,
// slices, validity bitmaps, null counts, missing buffers, wrong child
// counts, non-finite coordinates, random extension metadata and random
// options texts). Every buffer is allocated as large as the lengths and
// offsets of its own level claim, so any read past it is the library's
// fault and shows up under the address sanitizer. For each call we check:
// the status is a documented one, the outputs are written only on success
// and are then a well-formed polygon array, and the input array is released
// exactly once when the library took it over and never otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "facetloom.h"

namespace {

// Portable draws from the raw 64-bit engine (the standard distributions
// differ between library implementations).
struct Rng {
  // Draws come straight from mt19937_64, whose output sequence for a given seed is fixed by the
  // C++ standard, so one seed replays the same cases on every platform.
  std::mt19937_64 engine;
  explicit Rng(std::uint64_t seed) : engine(seed) {}
  std::uint64_t next() { return engine(); }
  // Returns a value in [0, n) by modulo. An n of zero or less gives 0 instead of dividing by zero.
  std::int64_t below(std::int64_t n) { return n <= 0 ? 0 : static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
  // Inclusive at both ends: range(1, 3) yields 1, 2 or 3.
  std::int64_t range(std::int64_t lo, std::int64_t hi) { return lo + below(hi - lo + 1); }
  // True with probability percent/100; for example, chance(30) is true when below(100) lands in
  // 0..29.
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<std::int64_t>(v.size())))]; }
};

// ---- Arrays ---------------------------------------------------------------

struct Node {
  // The array's private_data points back at this Node, so the Node must keep one address while the
  // array is in use. The builders keep every Node behind a unique_ptr for that reason.
  ArrowArray array{};
  // Owns every buffer of this level. The outer vector may reallocate, but moving an inner vector
  // keeps its bytes in place, so buffer pointers stay valid.
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<const void*> buffers;
  // Owns the children. kid_ptrs is the table the array exposes and may drift from kids after
  // damage, which is why the release counts walk kids instead.
  std::vector<std::unique_ptr<Node>> kids;
  std::vector<ArrowArray*> kid_ptrs;
  std::unique_ptr<Node> dict;
  // Counts calls to release_node on this array; each count must end at 0 or 1.
  int releases = 0;
};

// Releases the children through the exposed table, skipping null entries and children already
// marked released, then releases any dictionary and marks this array released. Buffers are not
// freed here; they live until the Node itself is destroyed.
void release_node(ArrowArray* a) {
  auto* node = static_cast<Node*>(a->private_data);
  ++node->releases;
  for (ArrowArray* kid : node->kid_ptrs) {
    if (kid != nullptr && kid->release != nullptr) kid->release(kid);
  }
  if (node->dict && node->dict->array.release != nullptr) node->dict->array.release(&node->dict->array);
  a->release = nullptr;
}

// Collects the release counters of this node, its owned children and its dictionary, including
// children that damage removed from the exposed table.
void all_releases(const Node& n, std::vector<int>& out) {
  out.push_back(n.releases);
  for (const auto& k : n.kids) all_releases(*k, out);
  if (n.dict) all_releases(*n.dict, out);
}

// A zero-filled buffer of `bytes` bytes (at least one, so it is never null).
std::uint8_t* add_storage(Node& n, std::size_t bytes) {
  // A request for zero bytes still allocates one byte, so the buffer pointer is never null.
  n.storage.emplace_back(bytes == 0 ? 1 : bytes, 0);
  return n.storage.back().data();
}

// Wires the node's buffers and children into its ArrowArray; `n_buffers`
// and `n_children` may disagree with the type, but the pointer tables are
// always as long as they claim.
void wire(Node& n, std::int64_t length, std::int64_t offset, std::int64_t null_count) {
  ArrowArray& a = n.array;
  a.length = length;
  a.offset = offset;
  a.null_count = null_count;
  // The counts come from the vectors, so after damage they can differ from what the format
  // implies.
  a.n_buffers = static_cast<std::int64_t>(n.buffers.size());
  a.buffers = n.buffers.empty() ? nullptr : n.buffers.data();
  a.n_children = static_cast<std::int64_t>(n.kid_ptrs.size());
  a.children = n.kid_ptrs.empty() ? nullptr : n.kid_ptrs.data();
  a.dictionary = n.dict ? &n.dict->array : nullptr;
  // Every wired array gets release_node; damage puts back any earlier callback itself.
  a.release = release_node;
  a.private_data = &n;
}

// Coordinates on a small grid, so that random lines close rings now and then.
double random_coord(Rng& rng) {
  // 2% of draws return a non-finite, signed-zero or extreme value; the rest are integers from 0 to
  // 4.
  if (rng.chance(2)) {
    static const std::vector<double> odd = {std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(), -0.0, 1e300, -1e-300};
    return rng.pick(odd);
  }
  return static_cast<double>(rng.range(0, 4));
}

// A tree of Arrow formats that drives both the array builder and the schema builder, so the two
// describe the same layout before the schema's format damage.
struct Shape {
  std::string format;  // as in the schema the generator means to describe
  std::vector<Shape> kids;
};

// Declared ahead because the list, struct and fixed-size list builders recurse into it for their
// children.
std::unique_ptr<Node> build(Rng& rng, const Shape& shape, std::int64_t needed);

// The validity bitmap of a level with `slots` physical slots, or null.
const void* random_validity(Rng& rng, Node& n, std::int64_t slots, std::int64_t offset, std::int64_t length,
                            std::int64_t& null_count) {
  // Half the levels get no bitmap at all.
  null_count = 0;
  if (rng.chance(50)) {
    if (rng.chance(8)) null_count = rng.range(1, 3);  // claims nulls without a bitmap
    return nullptr;
  }
  // One bit per physical slot, rounded up to whole bytes: 9 slots take 2 bytes.
  std::uint8_t* bits = add_storage(n, static_cast<std::size_t>((slots + 7) / 8));
  std::int64_t nulls = 0;
  for (std::int64_t i = 0; i < slots; ++i) {
    const bool valid = rng.chance(75);
    if (valid) bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    // Only nulls inside the logical window [offset, offset + length) are counted, as Arrow defines
    // null_count for a sliced array.
    if (!valid && i >= offset && i < offset + length) ++nulls;
  }
  null_count = nulls;
  const int r = static_cast<int>(rng.below(10));
  // 10% of levels get -1, Arrow's "unknown" count, and another 10% get a random count from -3 to
  // length + 3 that can disagree with the bitmap.
  if (r == 0) null_count = -1;
  if (r == 1) null_count = rng.range(-3, length + 3);
  return bits;
}

template <typename Offset>
void fill_offsets(Rng& rng, Offset* offs, std::int64_t count, std::int64_t values) {
  // Builds nondecreasing offsets that start at 0, step by 0 to 3 and stop at values, so an
  // undamaged level never points past its child. With values 0, every offset stays 0.
  Offset cur = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    if (values > 0) cur = static_cast<Offset>(std::min<std::int64_t>(values, cur + rng.range(0, 3)));
    offs[i] = cur;
  }
  // In 35% of levels, one to three entries are then overwritten by an extreme constant, a value 1
  // to 4 past the child's end, or a random in-range value.
  if (rng.chance(35) && count > 0) {
    static const std::vector<std::int64_t> hostile = {-1, -2, std::numeric_limits<std::int32_t>::max(),
                                                      std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max(),
                                                      std::numeric_limits<std::int64_t>::min(),
                                                      std::int64_t{1} << 40, 0};
    const int bad = static_cast<int>(rng.range(1, 3));
    for (int b = 0; b < bad; ++b) {
      const std::int64_t i = rng.below(count);
      switch (rng.below(3)) {
        // The int64 constants are converted to Offset, which changes the widest ones when offsets
        // are 32-bit.
        case 0: offs[i] = static_cast<Offset>(rng.pick(hostile)); break;
        case 1: offs[i] = static_cast<Offset>(values + rng.range(1, 4)); break;
        default: offs[i] = static_cast<Offset>(rng.range(0, values + 1)); break;  // decreasing runs
      }
    }
  }
}

std::unique_ptr<Node> build_list(Rng& rng, const Shape& shape, std::int64_t needed, bool large) {
  auto n = std::make_unique<Node>();
  // 30% of levels are sliced by 1 to 3 slots.
  const std::int64_t offset = rng.chance(30) ? rng.range(1, 3) : 0;
  // A negative needed means the caller set no length, as for the root.
  std::int64_t length = needed >= 0 ? needed : rng.range(0, 7);
  // 5% of lists ignore the parent's requirement, so a child can be shorter or longer than its
  // parent's offsets ask.
  if (rng.chance(5)) length = rng.range(0, 7);
  // The physical slots cover the slice offset plus the logical length, and the offsets buffer
  // needs one more entry. For example, offset 2 and length 3 give 6 offsets, which is 24 bytes at
  // width 4.
  const std::int64_t slots = offset + length;
  // The child length that bounds the offsets.
  const std::int64_t values = rng.range(0, 10);
  std::int64_t null_count = 0;
  const void* validity = random_validity(rng, *n, slots, offset, length, null_count);
  const std::size_t width = large ? 8 : 4;
  std::uint8_t* offs = add_storage(*n, static_cast<std::size_t>(slots + 1) * width);
  if (large) {
    fill_offsets(rng, reinterpret_cast<std::int64_t*>(offs), slots + 1, values);
  } else {
    fill_offsets(rng, reinterpret_cast<std::int32_t*>(offs), slots + 1, values);
  }
  // 4% of lists drop the offsets buffer but keep its slot in the table.
  n->buffers = {validity, rng.chance(4) ? nullptr : offs};
  for (const Shape& k : shape.kids) n->kids.push_back(build(rng, k, values));
  // A list shape without children still gets one double child, so the structure always has a
  // values array.
  if (shape.kids.empty()) n->kids.push_back(build(rng, Shape{"g", {}}, values));
  for (auto& k : n->kids) n->kid_ptrs.push_back(&k->array);
  wire(*n, length, offset, null_count);
  return n;
}

std::unique_ptr<Node> build_struct(Rng& rng, const Shape& shape, std::int64_t needed) {
  auto n = std::make_unique<Node>();
  const std::int64_t offset = rng.chance(30) ? rng.range(1, 3) : 0;
  std::int64_t length = needed >= 0 ? needed : rng.range(0, 8);
  // When needed is -1 this draws from 0..1. The columns below still get offset + length, so they
  // cover the struct whatever length is drawn.
  if (rng.chance(5)) length = rng.range(0, needed + 2);
  std::int64_t null_count = 0;
  const void* validity = random_validity(rng, *n, offset + length, offset, length, null_count);
  n->buffers = {validity};
  for (const Shape& k : shape.kids) {
    // Each column must cover every physical slot of the struct, the offset included, not just its
    // logical length.
    std::int64_t kid_needed = offset + length;
    if (rng.chance(4)) kid_needed = rng.range(0, kid_needed);  // a column shorter than the struct
    n->kids.push_back(build(rng, k, kid_needed));
  }
  for (auto& k : n->kids) n->kid_ptrs.push_back(&k->array);
  wire(*n, length, offset, null_count);
  return n;
}

template <typename T>
std::unique_ptr<Node> build_primitive(Rng& rng, std::int64_t needed) {
  auto n = std::make_unique<Node>();
  const std::int64_t offset = rng.chance(30) ? rng.range(1, 3) : 0;
  const std::int64_t length = needed >= 0 ? needed : rng.range(0, 8);
  std::int64_t null_count = 0;
  const void* validity = random_validity(rng, *n, offset + length, offset, length, null_count);
  // Values are written for every physical slot, so slicing never exposes unwritten memory; for
  // float, each coordinate is narrowed.
  auto* values = reinterpret_cast<T*>(add_storage(*n, static_cast<std::size_t>(offset + length) * sizeof(T)));
  for (std::int64_t i = 0; i < offset + length; ++i) values[i] = static_cast<T>(random_coord(rng));
  // 3% of nonempty columns lose their values buffer.
  n->buffers = {validity, rng.chance(3) && length > 0 ? nullptr : values};
  wire(*n, length, offset, null_count);
  return n;
}

std::unique_ptr<Node> build_fixed_list(Rng& rng, const Shape& shape, std::int64_t needed, std::int64_t size) {
  auto n = std::make_unique<Node>();
  const std::int64_t offset = rng.chance(30) ? rng.range(1, 3) : 0;
  const std::int64_t length = needed >= 0 ? needed : rng.range(0, 8);
  std::int64_t null_count = 0;
  const void* validity = random_validity(rng, *n, offset + length, offset, length, null_count);
  n->buffers = {validity};
  // Each fixed-size list slot owns size child values, so offset 1, length 2 and size 3 need 9. A
  // negative size counts as 0.
  std::int64_t kid_needed = (offset + length) * std::max<std::int64_t>(size, 0);
  if (rng.chance(5)) kid_needed = rng.range(0, kid_needed);
  // Only the first child shape is used; a shape without children gets a double column.
  n->kids.push_back(build(rng, shape.kids.empty() ? Shape{"g", {}} : shape.kids[0], kid_needed));
  for (auto& k : n->kids) n->kid_ptrs.push_back(&k->array);
  wire(*n, length, offset, null_count);
  return n;
}

std::unique_ptr<Node> build(Rng& rng, const Shape& shape, std::int64_t needed) {
  const std::string& f = shape.format;
  // "+L" selects 64-bit offsets.
  if (f == "+l" || f == "+L") return build_list(rng, shape, needed, f == "+L");
  if (f == "+s") return build_struct(rng, shape, needed);
  if (f == "f") return build_primitive<float>(rng, needed);
  if (f.rfind("+w:", 0) == 0) {
    // The width after "+w:" is parsed with atoll and capped at 8 to bound the child size; text
    // that does not parse gives 0.
    const std::int64_t size = std::atoll(f.c_str() + 3);
    return build_fixed_list(rng, shape, needed, std::min<std::int64_t>(size, 8));
  }
  // Every other format, "g" included, builds a double column.
  return build_primitive<double>(rng, needed);
}

// Structural damage that keeps every pointer table as long as it claims:
// extra or missing buffers and children, null children, released children,
// a stray dictionary.
void damage(Rng& rng, Node& n, bool root) {
  // Children are damaged before their parent, and each level independently has a 6% chance of
  // damage.
  for (auto& k : n.kids) damage(rng, *k, false);
  if (!rng.chance(6)) return;
  switch (rng.below(6)) {
    // A struct loses its only buffer this way and is left with n_buffers 0.
    case 0: n.buffers.pop_back(); break;
    // An extra 64-byte buffer beyond what the format expects.
    case 1: n.buffers.push_back(add_storage(n, 64)); break;
    case 2:
      // Dropping the last child pointer hides that child from release_node, but it stays owned in
      // kids and in the release count.
      if (!n.kid_ptrs.empty()) n.kid_ptrs.pop_back();
      break;
    case 3: {
      // An unexpected one-slot child with a null validity slot and a 64-byte second buffer.
      auto extra = std::make_unique<Node>();
      extra->buffers = {nullptr, add_storage(*extra, 64)};
      wire(*extra, 1, 0, 0);
      n.kid_ptrs.push_back(&extra->array);
      n.kids.push_back(std::move(extra));
      break;
    }
    case 4:
      if (!n.kid_ptrs.empty()) {
        if (rng.chance(50)) {
          // The first child becomes either a null pointer or a child already marked released.
          n.kid_ptrs[0] = nullptr;
        } else {
          n.kid_ptrs[0]->release = nullptr;
        }
      }
      break;
    default:
      // The root never gets a dictionary.
      if (!root) {
        n.dict = std::make_unique<Node>();
        n.dict->buffers = {nullptr, add_storage(*n.dict, 64)};
        wire(*n.dict, 1, 0, 0);
      }
      break;
  }
  // Rewiring refreshes the counts and the table pointers, which the vector changes above may have
  // invalidated. Since wire always installs release_node, the earlier callback is put back
  // afterwards.
  const ArrowArray a = n.array;
  wire(n, a.length, a.offset, a.null_count);
  n.array.release = a.release;
}

// ---- Schemas --------------------------------------------------------------

struct SchemaNode {
  // These strings back format, name and metadata, so they must not change once the schema is
  // wired.
  ArrowSchema schema{};
  std::string format, name, metadata;
  std::vector<std::unique_ptr<SchemaNode>> kids;
  std::vector<ArrowSchema*> kid_ptrs;
  int releases = 0;
};

// Only counts the call and marks the schema released; children are left alone. This lets the test
// tell any release by the library from no release at all.
void release_schema(ArrowSchema* s) {
  auto* node = static_cast<SchemaNode*>(s->private_data);
  ++node->releases;
  s->release = nullptr;
}

// Walks the owned kids, which include dictionaries, and sums their counters.
void count_schema_releases(const SchemaNode& n, int& total) {
  total += n.releases;
  for (const auto& k : n.kids) count_schema_releases(*k, total);
}

// Appends the int32 in native byte order, the order the C Data Interface metadata encoding uses.
void put32(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

std::string random_bytes(Rng& rng, std::int64_t max_len) {
  // Produces 0 to max_len bytes, each uniform over all 256 values.
  std::string s(static_cast<std::size_t>(rng.range(0, max_len)), '\0');
  for (char& c : s) c = static_cast<char>(rng.below(256));
  return s;
}

std::string random_geoarrow_metadata(Rng& rng) {
  static const std::vector<std::string> texts = {
      "{}", "", "{", "null", "[]", "{\"crs\":\"EPSG:4326\",\"crs_type\":\"authority_code\"}",
      "{\"crs\":{\"id\":1}}", "{\"edges\":\"spherical\"}", "{\"edges\":\"planar\"}", "{\"edges\":7}",
      "{\"crs_type\":\"bogus\"}", "{\"crs\":null,\"edges\":null}", "{\"crs\":\"x\"} trailing", "\xff\xfe",
      "{\"crs\":\"\xc3\"}", "{\"a\":[1,2,{\"b\":[[[[[]]]]]}]}"};
  // 30% of the time the text is raw random bytes; otherwise it is one of the listed texts.
  if (rng.chance(30)) return random_bytes(rng, 24);
  std::string s = rng.pick(texts);
  // 20% of nonempty texts are cut to a strict prefix, possibly an empty one.
  if (!s.empty() && rng.chance(20)) s.resize(static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(s.size()))));
  return s;
}

// Key-value metadata in the C Data Interface encoding; now and then with a
// negative count or length (a size the library can check without reading on).
std::string random_metadata(Rng& rng) {
  static const std::vector<std::string> names = {"geoarrow.linestring", "geoarrow.polygon", "geoarrow.point",
                                                 "ogc.geoarrow.linestring", "geoarrow.wkb", "geoarrow.lines", ""};
  std::vector<std::pair<std::string, std::string>> pairs;
  // The name key is present 80% of the time, usually taken from the list and sometimes random
  // bytes.
  if (rng.chance(80)) pairs.emplace_back("ARROW:extension:name", rng.chance(85) ? rng.pick(names) : random_bytes(rng, 12));
  if (rng.chance(50)) pairs.emplace_back("ARROW:extension:metadata", random_geoarrow_metadata(rng));
  if (rng.chance(10)) pairs.emplace_back(random_bytes(rng, 6), random_bytes(rng, 6));
  // No pairs gives an empty blob, which make_schema turns into a null metadata pointer.
  if (pairs.empty()) return {};
  std::string out;
  // 3% of blobs get one corruption: 0 makes the pair count -1, 1 makes every key length -5, and 2
  // makes every value length -7. A value of -1 means no corruption.
  const int negative = rng.chance(3) ? static_cast<int>(rng.range(0, 2)) : -1;
  put32(out, negative == 0 ? -1 : static_cast<std::int32_t>(pairs.size()));
  for (const auto& [k, v] : pairs) {
    put32(out, negative == 1 ? -5 : static_cast<std::int32_t>(k.size()));
    out += k;
    put32(out, negative == 2 ? -7 : static_cast<std::int32_t>(v.size()));
    out += v;
  }
  return out;
}

std::unique_ptr<SchemaNode> make_schema(Rng& rng, const Shape& shape, bool root) {
  auto n = std::make_unique<SchemaNode>();
  n->format = shape.format;
  // Format damage that never asks for wider values than the array holds.
  if (rng.chance(3)) {
    // "+l" reads 32-bit offsets out of a 64-bit buffer and "f" reads 4-byte floats out of 8-byte
    // doubles, so both reads stay within the allocated bytes.
    if (n->format == "+L") {
      n->format = "+l";
    } else if (n->format == "g") {
      n->format = "f";
    } else {
      // Any other format becomes one of the malformed or unsupported strings.
      static const std::vector<std::string> junk = {"",     "+",    "+w:",   "+w:-2", "+w:99999999999999999999",
                                                    "w:2",  "+l\x01", "+s:", "zz",    "+ud:",
                                                    "+r",   "+m"};
      n->format = rng.pick(junk);
    }
  }
  static const std::vector<std::string> col_names = {"x", "y", "z", "lat", "lon", "xy", ""};
  // The root is always named "lines" and is the only field that carries metadata.
  n->name = root ? "lines" : rng.pick(col_names);
  if (root) n->metadata = random_metadata(rng);
  for (const Shape& k : shape.kids) n->kids.push_back(make_schema(rng, k, false));
  for (auto& k : n->kids) n->kid_ptrs.push_back(&k->schema);
  if (rng.chance(3)) n->kid_ptrs.push_back(nullptr);  // a child count one too high
  ArrowSchema& s = n->schema;
  s.format = n->format.c_str();
  s.name = n->name.c_str();
  s.metadata = n->metadata.empty() ? nullptr : n->metadata.data();
  // 80% of fields carry just the nullable flag; the rest get a random mix of the three low flag
  // bits, possibly none.
  s.flags = rng.chance(80) ? ARROW_FLAG_NULLABLE : static_cast<std::int64_t>(rng.below(8));
  // n_children comes from kid_ptrs, so the extra null entry is counted.
  s.n_children = static_cast<std::int64_t>(n->kid_ptrs.size());
  s.children = n->kid_ptrs.empty() ? nullptr : n->kid_ptrs.data();
  s.dictionary = nullptr;
  s.release = release_schema;
  s.private_data = n.get();
  if (!root && rng.chance(2)) {
    // A dictionary on a non-integer column, or a child already released.
    if (rng.chance(50)) {
      // The dictionary schema is also kept in kids so that it is owned and its releases are
      // counted. It is not in kid_ptrs, which were already taken.
      n->kids.push_back(make_schema(rng, Shape{"g", {}}, false));
      s.dictionary = &n->kids.back()->schema;
    } else {
      // A child whose release is null reads as already released.
      s.release = nullptr;
    }
  }
  return n;
}

// A plausible coordinate layout, now and then with a wrong column count,
// column type or coordinate width.
Shape random_shape(Rng& rng) {
  Shape coords;
  // 20% of shapes use a fixed-size list of coordinates with width 2, 3, 0 or 1; width 2 is twice
  // as likely as the others.
  if (rng.chance(20)) {
    static const std::vector<std::string> fixed = {"+w:2", "+w:2", "+w:3", "+w:0", "+w:1"};
    coords = Shape{rng.pick(fixed), {Shape{rng.chance(90) ? "g" : "f", {}}}};
  } else {
    coords = Shape{"+s", {}};
    std::int64_t columns = 2;
    // 10% of structs get 0 to 4 columns instead of 2.
    if (rng.chance(10)) columns = rng.range(0, 4);
    for (std::int64_t i = 0; i < columns; ++i) coords.kids.push_back(Shape{rng.chance(93) ? "g" : "f", {}});
  }
  static const std::vector<std::string> lists = {"+l", "+L"};
  // 3% of roots are a struct instead of a list.
  return Shape{rng.chance(3) ? "+s" : rng.pick(lists), {coords}};
}

// ---- Options --------------------------------------------------------------

std::string random_options_json(Rng& rng) {
  static const std::vector<std::string> texts = {
      "{}", "{}", "{}", "", "{\"node_input\":true}", "{\"node_input\":true,\"precision_model\":[\"fixed_grid\",0.5]}",
      "{\"node_input\":true,\"precision_model\":{\"type\":\"fixed_grid\",\"grid_size\":-1}}",
      "{\"node_input\":true,\"noding\":{\"guarantee\":\"CertifiedFixedPrecision\"}}",
      "{\"node_input\":true,\"noding\":{\"guarantee\":\"Validate\"}}", "{\"pre_snap_tolerance\":0.5}",
      "{\"pre_snap_tolerance\":-1}", "{\"extract_only_polygonal\":true}", "{\"minimum_face_area\":0.5}",
      "{\"z\":{\"policy\":\"ErrorOnConflict\"}}", "{\"report_mode\":true}",
      "{\"diagnostics\":{\"enabled\":true}}", "[]", "[true]", "{} {}", "{\"node_input\":1e999}", "nul",
      "{\"unknown\":1}", "\"text\"", "{\"node_input\":null}", "{\"a\":\"\\ud800\"}", "\xc3\x28", "{\"\xed\xa0\x80\":1}"};
  std::string s = rng.pick(texts);
  // 15% of texts are replaced by random bytes. The next steps may also flip the top bit of one
  // byte or cut the text short.
  if (rng.chance(15)) s = random_bytes(rng, 20);
  if (!s.empty() && rng.chance(15)) s[static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(s.size())))] ^= 0x80;
  if (!s.empty() && rng.chance(10)) s.resize(static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(s.size()))));
  return s;
}

// ---- Output walk ----------------------------------------------------------

void expect_polygon_output(const ArrowArray& a, const ArrowSchema& s, const std::string& where) {
  // A fatal ASSERT here returns only from this helper; the sweep checks HasFatalFailure
  // afterwards.
  SCOPED_TRACE(where);
  // The schema must be exactly a list of lists of a struct of two doubles.
  ASSERT_STREQ(s.format, "+l");
  ASSERT_STREQ(s.name, "geometry");
  ASSERT_EQ(s.n_children, 1);
  ASSERT_STREQ(s.children[0]->format, "+l");
  ASSERT_EQ(s.children[0]->n_children, 1);
  const ArrowSchema& vs = *s.children[0]->children[0];
  ASSERT_STREQ(vs.format, "+s");
  ASSERT_EQ(vs.n_children, 2);
  ASSERT_STREQ(vs.children[0]->format, "g");
  ASSERT_STREQ(vs.children[1]->format, "g");
  ASSERT_NE(s.release, nullptr);

  ASSERT_NE(a.release, nullptr);
  ASSERT_GE(a.length, 0);
  ASSERT_EQ(a.null_count, 0);
  ASSERT_EQ(a.n_buffers, 2);
  ASSERT_EQ(a.n_children, 1);
  const ArrowArray& rings = *a.children[0];
  ASSERT_EQ(rings.n_buffers, 2);
  ASSERT_EQ(rings.n_children, 1);
  const ArrowArray& verts = *rings.children[0];
  ASSERT_EQ(verts.n_children, 2);
  const ArrowArray& xa = *verts.children[0];
  const ArrowArray& ya = *verts.children[1];

  // The offsets are read starting at the array's own slice offset.
  const auto* poly_off = static_cast<const std::int32_t*>(a.buffers[1]) + a.offset;
  // The first polygon starts at ring 0, and each offset must strictly exceed the previous one, so
  // every polygon has at least one ring.
  ASSERT_EQ(poly_off[0], 0);
  for (std::int64_t i = 0; i < a.length; ++i) ASSERT_GT(poly_off[i + 1], poly_off[i]) << "polygon " << i;
  ASSERT_LE(poly_off[a.length], rings.length);
  const auto* ring_off = static_cast<const std::int32_t*>(rings.buffers[1]) + rings.offset;
  ASSERT_GE(ring_off[0], 0);
  const std::int64_t ring_count = poly_off[a.length];
  // Every ring must have at least 4 vertices, the minimum for a closed ring whose first point
  // repeats at the end.
  for (std::int64_t r = 0; r < ring_count; ++r) ASSERT_GE(ring_off[r + 1] - ring_off[r], 4) << "ring " << r;
  ASSERT_LE(ring_off[ring_count], verts.length);
  // Each coordinate column must cover the vertex struct's physical range.
  ASSERT_LE(verts.offset + verts.length, xa.offset + xa.length);
  ASSERT_LE(verts.offset + verts.length, ya.offset + ya.length);
  // A vertex index is shifted by the column's own offset and by the struct's offset.
  const double* xs = static_cast<const double*>(xa.buffers[1]) + xa.offset + verts.offset;
  const double* ys = static_cast<const double*>(ya.buffers[1]) + ya.offset + verts.offset;
  // For a ring with offsets 0 and 4, vertices 0 to 3 must be finite, and xs[0] must equal xs[3],
  // likewise for y.
  for (std::int64_t r = 0; r < ring_count; ++r) {
    const std::int32_t b = ring_off[r], e = ring_off[r + 1];
    for (std::int32_t k = b; k < e; ++k) ASSERT_TRUE(std::isfinite(xs[k]) && std::isfinite(ys[k]));
    ASSERT_EQ(xs[b], xs[e - 1]) << "ring " << r << " is not closed";
    ASSERT_EQ(ys[b], ys[e - 1]) << "ring " << r << " is not closed";
  }
}

// ---- The sweep ------------------------------------------------------------

const std::set<std::int32_t> kDocumented = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99};

TEST(FfiRobustness, HostileInputsGiveDocumentedStatusesAndNoLeaks) {
  // The fixed seed makes the 12000 cases the same on every run.
  Rng rng(0x5eedfaceULL);
  std::map<std::int32_t, int> seen;
  constexpr int kCases = 12000;
  for (int c = 0; c < kCases; ++c) {
    const std::string where = "case " + std::to_string(c);
    const Shape shape = random_shape(rng);
    std::unique_ptr<SchemaNode> schema = make_schema(rng, shape, true);
    // The array is built from the same shape as the schema but from separate random draws, so the
    // two share a layout apart from the schema's own format damage.
    std::unique_ptr<Node> root = build(rng, shape, -1);
    damage(rng, *root, true);
    // This happens in only 2% of cases, so most inputs arrive live.
    if (rng.chance(2)) root->array.release = nullptr;  // already released by the caller

    // A byte copy of the input struct, compared against later when the library does not take the
    // input over.
    ArrowArray before = root->array;
    ArrowArray out_array;
    ArrowSchema out_schema;
    // The 0xAB fill makes any write to an output visible in the memcmp checks below, including a
    // write on failure.
    std::memset(&out_array, 0xAB, sizeof out_array);
    std::memset(&out_schema, 0xAB, sizeof out_schema);
    const ArrowArray out_array_before = out_array;
    const ArrowSchema out_schema_before = out_schema;
    // Half the calls pass a null output schema.
    ArrowSchema* out_schema_ptr = rng.chance(2) ? nullptr : &out_schema;

    std::int32_t status = -1;
    if (rng.chance(50)) {
      PolygonizeFfiOptions options{};
      // 40% of calls draw any node byte from 0 to 255. The extract and report bytes range over 0,
      // 1 and 2, so non-boolean values are covered.
      options.node = static_cast<std::uint8_t>(rng.chance(40) ? rng.below(256) : 0);
      static const std::vector<double> snaps = {0.0, 0.5, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                                std::numeric_limits<double>::infinity(), 1e-300, 1e300};
      options.snap = rng.pick(snaps);
      options.extract_only_polygonal = static_cast<std::uint8_t>(rng.below(3));
      options.report_mode = static_cast<std::uint8_t>(rng.below(3));
      status = polygonize_ffi(&root->array, &schema->schema, &out_array, out_schema_ptr, &options);
    } else {
      // Exactly as many bytes as claimed: no terminating NUL to lean on.
      const std::string text = random_options_json(rng);
      std::vector<char> bytes(text.begin(), text.end());
      // An empty text is sent either as a null pointer or as a real pointer with size 0.
      const char* ptr = bytes.empty() ? (rng.chance(50) ? nullptr : text.c_str()) : bytes.data();
      status = polygonize_with_options_ffi(&root->array, &schema->schema, &out_array, out_schema_ptr, ptr,
                                           bytes.size());
    }
    ++seen[status];
    // Any undocumented status aborts the whole test.
    ASSERT_TRUE(kDocumented.count(status)) << where << ": status " << status;

    // The schema is only read.
    int schema_releases = 0;
    count_schema_releases(*schema, schema_releases);
    EXPECT_EQ(schema_releases, 0) << where;

    // Taken over: the caller's structure is zeroed and released once, by the
    // library. Not taken over: it is untouched and still the caller's.
    const bool taken = root->array.release == nullptr && before.release != nullptr;
    if (taken) {
      ArrowArray zero;
      std::memset(&zero, 0, sizeof zero);
      EXPECT_EQ(std::memcmp(&root->array, &zero, sizeof zero), 0) << where;
      EXPECT_EQ(root->releases, 1) << where << ": status " << status;
    } else {
      // Only statuses 1 and 2 may leave the input with the caller, and then it must be byte for
      // byte as it was passed.
      EXPECT_TRUE(status == 1 || status == 2) << where << ": status " << status << " without take-over";
      EXPECT_EQ(std::memcmp(&root->array, &before, sizeof before), 0) << where;
      EXPECT_EQ(root->releases, 0) << where;
      // The caller still owns the input, so the test releases it unless it arrived already
      // released.
      if (root->array.release != nullptr) root->array.release(&root->array);
    }
    std::vector<int> releases;
    all_releases(*root, releases);
    // The walk includes children removed from the exposed table and any dictionaries.
    for (int r : releases) EXPECT_LE(r, 1) << where << ": a structure was released twice";

    if (status == 0) {
      // Success is expected only when an output schema was passed.
      ASSERT_NE(out_schema_ptr, nullptr);
      expect_polygon_output(out_array, out_schema, where);
      // After release, both callbacks must be null.
      if (out_array.release) out_array.release(&out_array);
      if (out_schema.release) out_schema.release(&out_schema);
      EXPECT_EQ(out_array.release, nullptr);
      EXPECT_EQ(out_schema.release, nullptr);
    } else {
      // On failure, both outputs must still hold the 0xAB fill.
      EXPECT_EQ(std::memcmp(&out_array, &out_array_before, sizeof out_array), 0) << where;
      EXPECT_EQ(std::memcmp(&out_schema, &out_schema_before, sizeof out_schema), 0) << where;
    }
    // Stops at the first case with a fatal failure, including a failed assertion inside
    // expect_polygon_output.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The sweep must reach the pipeline and the output, not only the import checks.
  EXPECT_GT(seen[0], 200);
  // A combined count over statuses 2 and 11.
  EXPECT_GT(seen[2] + seen[11], 200);
  std::string histogram;
  for (const auto& [s, n] : seen) histogram += " " + std::to_string(s) + ":" + std::to_string(n);
  // Prints the count of each status seen across the sweep.
  std::printf("status histogram:%s\n", histogram.c_str());
}

}  // namespace
