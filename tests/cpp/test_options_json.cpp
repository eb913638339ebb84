// The options JSON reader: the accepted forms of every record, enumeration and
// value, and the exact message and position of each rejection.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <variant>

#include "options/options_json.h"

namespace facetloom {
namespace {

// Every field of the options as text; floats by their bits, so -0.0 and NaN
// payloads are compared exactly.
std::string dump(const PolygonizerOptions& o) {
  // Floats go into the same stream in hex and then back to decimal, so every integer field that
  // follows still prints in decimal.
  std::ostringstream s;
  // Bit patterns tell 0.0 and -0.0 apart, and NaN payloads too, where operator== on the doubles
  // would call them equal or unequal in the wrong cases.
  auto f = [&](double v) { s << std::hex << std::bit_cast<std::uint64_t>(v) << std::dec; };
  // Enumerations print as their underlying integer. Booleans print as 0 or 1 with no separator
  // between them, so the determinism triple {false,true,false} shows as "010".
  s << "node_input=" << o.node_input << " precision=" << int(o.precision_model.kind) << "/";
  // The precision model shows as kind, then a slash, then the grid size bits. The grid size is
  // printed even for a floating model, so a stray grid size under the floating kind still shows.
  f(o.precision_model.grid_size);
  s << " pre_snap=";
  // The pre-snap tolerance is printed by its bits, like every other double.
  f(o.pre_snap_tolerance);
  s << " extract=" << o.extract_only_polygonal << " snap_strategy=" << int(o.snap_strategy)
    << " backend=" << int(o.noding.backend) << " guarantee=" << int(o.noding.guarantee)
    << " touch=" << int(o.containment.touch_policy) << " determinism=" << o.determinism.canonical_sort
    << o.determinism.canonical_ring_rotation << o.determinism.stable_tie_breaks
    << " diagnostics=" << o.diagnostics.enabled << o.diagnostics.report_mode << o.diagnostics.timings
    << " provenance=" << o.provenance.enabled << o.provenance.include_boundary_line_ids
    << " z=" << int(o.z.policy) << "/";
  // The z conflict tolerance also goes by its bits, after the policy number and a slash.
  f(o.z.conflict_tolerance);
  s << " min_area=";
  // An absent minimum area prints as the word "absent", which cannot collide with a hex bit
  // pattern. That keeps null apart from a present 0.0.
  if (o.output_filter.minimum_face_area) f(*o.output_filter.minimum_face_area); else s << "absent";
  // The brackets make an empty identifier "[]", unlike "absent". An identifier with an embedded
  // NUL is still written in full, because std::string keeps its length.
  s << " profile=" << (o.input_profile_id ? "[" + *o.input_profile_id + "]" : "absent");
  // Two options compare equal exactly when these strings are equal. The accepted-text test relies
  // on that, so a new options field has to be added here too.
  return s.str();
}

// One accepted text, paired with the edit that turns default options into the options that text
// must produce.
struct Accepted {
  std::string text;
  // The cases use generic lambdas taking auto&. Converting them to this std::function instantiates
  // them with PolygonizerOptions&.
  std::function<void(PolygonizerOptions&)> expect;  // applied to the defaults
};

// The edit for texts that must leave every field at its default.
void none(PolygonizerOptions&) {}

// Each text is parsed, and its full dump must match the defaults with that case's edit applied.
// Any difference in any field fails the case.
TEST(OptionsJson, AcceptedTextsGiveTheirOptions) {
  // Some texts are built by concatenation, such as the runs of 126 brackets. They still become
  // std::string when the aggregate initializes each Accepted.
  const Accepted cases[] = {
      // Defaults in every spelling.
      {"{}", none},
      {"[]", none},
      {" \t\r\n{ \n }\n\t ", none},
      {R"({"noding":{}})", none},
      {R"({"noding":[]})", none},
      // Array form of the top level, short and full.
      {"[true]", [](auto& o) { o.node_input = true; }},
      {R"([false,{"type":"fixed_grid","grid_size":1}])",
       [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(1.0); }},
      {R"([true,["fixed_grid",0.5],0.25,true,"GeosCompat",["Advanced","Validate"],
          ["TreatAnyTouchAsDisjoint"],[false,true,false],[true,true,true],[true,true],
          ["ErrorOnConflict",2],[3.5],"tag"])",
       [](auto& o) {
         // The array elements map in order onto the thirteen fields. The order is the same as the
         // field list in the unknown-field message.
         o.node_input = true;
         // Inside the array form the precision model takes its own array form: the tag, then the
         // grid size.
         o.precision_model = PrecisionModel::fixed_grid(0.5);
         o.pre_snap_tolerance = 0.25;
         o.extract_only_polygonal = true;
         o.snap_strategy = SnapStrategy::GeosCompat;
         // Noding given as ["Advanced","Validate"] fills backend and then guarantee.
         o.noding = {NodingBackend::Advanced, NodingGuarantee::Validate};
         o.containment.touch_policy = TouchPolicy::TreatAnyTouchAsDisjoint;
         // [false,true,false] fills canonical_sort, canonical_ring_rotation and stable_tie_breaks,
         // in that order.
         o.determinism = {false, true, false};
         o.diagnostics = {true, true, true};
         o.provenance = {true, true};
         // The integer 2 in ["ErrorOnConflict",2] is read as the f64 2.0.
         o.z = {ZPolicy::ErrorOnConflict, 2.0};
         // A one-element array is enough for the output filter: [3.5] sets the minimum face area.
         o.output_filter.minimum_face_area = 3.5;
         // The thirteenth element is a bare string, not a record.
         o.input_profile_id = "tag";
       }},
      // Nested records: unknown keys skipped, missing fields keep defaults.
      {R"({"noding":{"backend":"Advanced","extra":[1,{"a":[null,"x"]}]}})",
       [](auto& o) { o.noding.backend = NodingBackend::Advanced; }},
      {R"({"noding":{"extra":1,"extra":2}})", none},
      {R"({"noding":{"x":)" + std::string(126, '[') + std::string(126, ']') + "}}", none},  // skipped keys may repeat
      {R"({"determinism":{"canonical_sort":false}})", [](auto& o) { o.determinism.canonical_sort = false; }},
      {R"({"determinism":[false]})", [](auto& o) { o.determinism.canonical_sort = false; }},
      {R"({"z":{"conflict_tolerance":1}})", [](auto& o) { o.z.conflict_tolerance = 1.0; }},
      {R"({"z":{"policy":"Ignore"}})", [](auto& o) { o.z.policy = ZPolicy::Ignore; }},
      // Unit enumerations as a name or as {"Name": null}, any variant.
      {R"({"snap_strategy":{"GeosCompat":null}})", [](auto& o) { o.snap_strategy = SnapStrategy::GeosCompat; }},
      {R"({"snap_strategy":{ "Grid" : null }})", none},
      {R"({"noding":{"guarantee":"CertifiedFixedPrecision"}})",
       [](auto& o) { o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision; }},
      {R"({"containment":{"touch_policy":{"AllowEdgeShare":null}}})",
       [](auto& o) { o.containment.touch_policy = TouchPolicy::AllowEdgeShare; }},
      {R"({"z":["PreferNearestEndpoint"]})", [](auto& o) { o.z.policy = ZPolicy::PreferNearestEndpoint; }},
      // Names and keys are compared after escapes are decoded.
      {R"({"snap_strategy":"\u0047eosCompat"})", [](auto& o) { o.snap_strategy = SnapStrategy::GeosCompat; }},
      {R"({"node\u005finput":true})", [](auto& o) { o.node_input = true; }},
      // The precision model's tagged forms; held members decided at the end.
      {R"({"precision_model":{"type":"floating","grid_size":3}})", none},
      {R"({"precision_model":{"type":"floating","grid_size":"x","grid_size":[]}})", none},
      {R"({"precision_model":{"grid_size":2,"type":"fixed_grid"}})",
       [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(2.0); }},
      {R"({"precision_model":{"other":{"deep":[1,2]},"type":"fixed_grid","grid_size":-0}})",
       [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(-0.0); }},
      {R"({"precision_model":["fixed_grid",0.25]})",
       [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(0.25); }},
      {R"({"precision_model":["floating"]})", none},
      // Numbers: integers, negative zero, exact rounding, underflow to zero.
      {R"({"pre_snap_tolerance":1})", [](auto& o) { o.pre_snap_tolerance = 1.0; }},
      {R"({"pre_snap_tolerance":-0})", [](auto& o) { o.pre_snap_tolerance = -0.0; }},
      {R"({"pre_snap_tolerance":-0.0e5})", [](auto& o) { o.pre_snap_tolerance = -0.0; }},
      {R"({"pre_snap_tolerance":0.1})", [](auto& o) { o.pre_snap_tolerance = 0.1; }},
      {R"({"pre_snap_tolerance":1E2})", [](auto& o) { o.pre_snap_tolerance = 100.0; }},
      {R"({"pre_snap_tolerance":25e-2})", [](auto& o) { o.pre_snap_tolerance = 0.25; }},
      {R"({"pre_snap_tolerance":1.7976931348623157e308})",
       [](auto& o) { o.pre_snap_tolerance = 1.7976931348623157e308; }},
      {R"({"pre_snap_tolerance":123456789012345678901234567890})",
       [](auto& o) { o.pre_snap_tolerance = 1.2345678901234568e29; }},
      {R"({"pre_snap_tolerance":3e-324})", [](auto& o) { o.pre_snap_tolerance = 4.9406564584124654e-324; }},
      {R"({"pre_snap_tolerance":2e-324})", [](auto& o) { o.pre_snap_tolerance = 0.0; }},
      {R"({"pre_snap_tolerance":-1e-400})", [](auto& o) { o.pre_snap_tolerance = -0.0; }},
      {R"({"pre_snap_tolerance":0.000001e-999999999999999999999})", none},
      // Optional values.
      {R"({"output_filter":{"minimum_face_area":null}})", none},
      {R"({"output_filter":{"minimum_face_area":0}})", [](auto& o) { o.output_filter.minimum_face_area = 0.0; }},
      {R"({"input_profile_id":null})", none},
      {R"({"input_profile_id":""})", [](auto& o) { o.input_profile_id = ""; }},
      {R"({"input_profile_id":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       [](auto& o) { o.input_profile_id = "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"; }},
      {std::string(R"({"input_profile_id":"a\u0000b"})"), [](auto& o) { o.input_profile_id = std::string("a\0b", 3); }},
      {"{\"input_profile_id\":\"\xC3\xA9t\xC3\xA9\"}", [](auto& o) { o.input_profile_id = "\xC3\xA9t\xC3\xA9"; }},
  };
  // Each case starts from fresh default options, so one case's edit cannot leak into the next.
  for (const Accepted& c : cases) {
    PolygonizerOptions expected;
    c.expect(expected);
    const auto parsed = parse_options_json(c.text);
    // When a text is rejected, the failure shows the parser's message, and the loop skips the get
    // below. That get would throw on the error alternative.
    if (const auto* err = std::get_if<OptionsJsonError>(&parsed)) {
      ADD_FAILURE() << c.text << " -> " << err->message;
      continue;
    }
    // The text is streamed after the comparison, so a mismatch names the input that produced it.
    EXPECT_EQ(dump(std::get<PolygonizerOptions>(parsed)), dump(expected)) << c.text;
  }
}

// The array form takes at most thirteen elements, one per top-level field. Here every record is {}
// and the last element is null, so all fields keep their defaults.
TEST(OptionsJson, ThirteenElementArrayIsTheLimit) {
  // This prefix is 67 characters long and has no closing bracket yet. Each test below completes it
  // differently.
  const std::string thirteen = R"([false,{"type":"floating"},0,false,"Grid",{},{},{},{},{},{},{},null)";
  EXPECT_TRUE(std::holds_alternative<PolygonizerOptions>(parse_options_json(thirteen + "]")));
  // The comma after the thirteenth element is read. The extra element itself is what fails.
  const auto fourteen = parse_options_json(thirteen + ",1]");
  ASSERT_TRUE(std::holds_alternative<OptionsJsonError>(fourteen));
  // The extra 1 stands at column 69, just after the comma at column 68. It is reported as trailing
  // characters, not as a wrong length.
  EXPECT_EQ(std::get<OptionsJsonError>(fourteen).message, "trailing characters at line 1 column 69");
}

// One rejected text, with its whole expected message including the position.
struct Rejected {
  std::string text;
  std::string message;
};

// The thirteen top-level names, in the order the unknown-field message lists them. That is also
// the order of the array form.
const char* const kTopKeys =
    "one of `node_input`, `precision_model`, `pre_snap_tolerance`, `extract_only_polygonal`, `snap_strategy`, "
    "`noding`, `containment`, `determinism`, `diagnostics`, `provenance`, `z`, `output_filter`, "
    "`input_profile_id`";

// Columns count from 1 and point at the character where the error was found. In `{"nodes":1}` the
// unknown key is reported at column 8, its closing quote, before its value is read. An empty text
// reports column 0.
TEST(OptionsJson, RejectedTextsGiveExactMessages) {
  // Nesting works like this: the 126 nested arrays accepted earlier, plus the two enclosing
  // objects, stay within the limit. A 127th bracket at column 142 is rejected even inside a
  // skipped value.
  const Rejected cases[] = {
      // Whole text.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"5", "invalid type: number `5`, expected struct PolygonizerOptions at line 1 column 1"},
      {R"("floating")", "invalid type: string \"floating\", expected struct PolygonizerOptions at line 1 column 10"},
      {"null", "invalid type: null, expected struct PolygonizerOptions at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[]x", "trailing characters at line 1 column 3"},
      // An embedded NUL does not end the text; a byte order mark is not whitespace.
      {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {std::string("{\"node_input\":true\0}", 20), "expected `,` or `}` at line 1 column 19"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      // Unknown and duplicate keys, found at the key before its value.
      {R"({"nodes":1})", std::string("unknown field `nodes`, expected ") + kTopKeys + " at line 1 column 8"},
      {R"({"Node_input":true})", std::string("unknown field `Node_input`, expected ") + kTopKeys + " at line 1 column 13"},
      {R"({"z":{},"z":)", "duplicate field `z` at line 1 column 11"},
      {R"({"noding":{"backend":"Snap","backend":"Snap"}})", "duplicate field `backend` at line 1 column 37"},
      // Value types.
      {R"({"node_input":1})", "invalid type: number `1`, expected a boolean at line 1 column 15"},
      {R"({"node_input":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 20"},
      {R"({"node_input":null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"pre_snap_tolerance":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 25"},
      {R"({"pre_snap_tolerance":null})", "invalid type: null, expected f64 at line 1 column 26"},
      {R"({"pre_snap_tolerance":true})", "invalid type: boolean `true`, expected f64 at line 1 column 26"},
      {R"({"z":{"conflict_tolerance":[1]}})", "invalid type: array, expected f64 at line 1 column 28"},
      {R"({"output_filter":{"minimum_face_area":"1"}})", "invalid type: string \"1\", expected f64 at line 1 column 41"},
      {R"({"input_profile_id":7})", "invalid type: number `7`, expected a string at line 1 column 21"},
      {R"({"output_filter":null})", "invalid type: null, expected struct OutputFilterOptions at line 1 column 21"},
      {R"({"noding":"Snap"})", "invalid type: string \"Snap\", expected struct NodingOptions at line 1 column 16"},
      {R"({"containment":1})", "invalid type: number `1`, expected struct ContainmentOptions at line 1 column 16"},
      {R"({"determinism":true})", "invalid type: boolean `true`, expected struct DeterminismOptions at line 1 column 19"},
      {R"({"diagnostics":null})", "invalid type: null, expected struct DiagnosticsOptions at line 1 column 19"},
      {R"({"provenance":"x"})", "invalid type: string \"x\", expected struct ProvenanceOptions at line 1 column 17"},
      {R"({"z":0})", "invalid type: number `0`, expected struct ZOptions at line 1 column 6"},
      {R"({"determinism":[true,true,true,true]})", "trailing characters at line 1 column 32"},
      {R"({"determinism":[true,]})", "trailing comma at line 1 column 22"},
      // Unit enumerations.
      {R"({"snap_strategy":"grid"})", "unknown variant `grid`, expected `Grid` or `GeosCompat` at line 1 column 23"},
      {R"({"noding":{"guarantee":"None"}})",
       "unknown variant `None`, expected one of `Unchecked`, `Validate`, `CertifiedFixedPrecision` at line 1 column 29"},
      {R"({"z":{"policy":{"Nearest":null}}})",
       "unknown variant `Nearest`, expected one of `Ignore`, `InterpolateAlongEdge`, `PreferNearestEndpoint`, "
       "`ErrorOnConflict` at line 1 column 25"},
      {R"({"containment":{"touch_policy":"x"}})",
       "unknown variant `x`, expected one of `AllowPointTouchDisallowEdgeShare`, `TreatAnyTouchAsDisjoint`, "
       "`AllowEdgeShare` at line 1 column 34"},
      {R"({"noding":{"backend":"advanced"}})", "unknown variant `advanced`, expected `Snap` or `Advanced` at line 1 column 31"},
      {R"({"snap_strategy":1})", "expected value at line 1 column 18"},
      {R"({"snap_strategy":true})", "expected value at line 1 column 18"},
      {R"({"snap_strategy":null})", "expected value at line 1 column 18"},
      {R"({"snap_strategy":["Grid"]})", "expected value at line 1 column 18"},
      {R"({"snap_strategy":{"Grid":1}})", "invalid type: number `1`, expected unit at line 1 column 26"},
      {R"({"snap_strategy":{"Grid":{}}})", "invalid type: object, expected unit at line 1 column 26"},
      {R"({"snap_strategy":{"Grid":null,"x":null}})", "expected `}` at line 1 column 30"},
      {R"({"snap_strategy":{}})", "expected value at line 1 column 19"},
      // The precision model.
      {R"({"precision_model":"floating"})",
       "invalid type: string \"floating\", expected internally tagged enum PrecisionModel at line 1 column 29"},
      {R"({"precision_model":null})", "invalid type: null, expected internally tagged enum PrecisionModel at line 1 column 23"},
      {R"({"precision_model":{"type":1}})", "invalid type: number `1`, expected variant identifier at line 1 column 28"},
      {R"({"precision_model":{"type":"Floating"}})",
       "unknown variant `Floating`, expected `floating` or `fixed_grid` at line 1 column 37"},
      {R"({"precision_model":{"type":"floating","type":"floating"}})", "duplicate field `type` at line 1 column 44"},
      {R"({"precision_model":{"grid_size":1}})", "missing field `type` at line 1 column 34"},
      {R"({"precision_model":{"type":"fixed_grid"}})", "missing field `grid_size` at line 1 column 40"},
      {R"({"precision_model":{"type":"fixed_grid","grid_size":"1"}})",
       "invalid type: string \"1\", expected f64 at line 1 column 56"},
      {R"({"precision_model":{"grid_size":[],"type":"fixed_grid"}})", "invalid type: array, expected f64 at line 1 column 55"},
      {R"({"precision_model":{"grid_size":1,"type":"fixed_grid","grid_size":2}})",
       "duplicate field `grid_size` at line 1 column 68"},
      {R"({"precision_model":[]})", "missing field `type` at line 1 column 21"},
      {R"({"precision_model":[1]})", "invalid type: number `1`, expected variant identifier at line 1 column 21"},
      {R"({"precision_model":["fixed_grid"]})",
       "invalid length 0, expected struct variant PrecisionModel::FixedGrid with 1 element at line 1 column 33"},
      {R"({"precision_model":["fixed_grid","1"]})", "invalid type: string \"1\", expected f64 at line 1 column 36"},
      {R"({"precision_model":["fixed_grid",1,2,[3]]})", "invalid length 3, expected 1 element in sequence at line 1 column 41"},
      {R"({"precision_model":["floating",1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 33"},
      {R"({"precision_model":["floating",1,]})", "trailing comma at line 1 column 34"},
      // Numbers.
      {R"({"pre_snap_tolerance":1e400})", "number out of range at line 1 column 27"},
      {R"({"pre_snap_tolerance":-1.7976931348623159e308})", "number out of range at line 1 column 45"},
      {R"({"pre_snap_tolerance":0.00001e99999})", "number out of range at line 1 column 35"},
      {R"({"noding":{"extra":1e999}})", "number out of range at line 1 column 24"},
      {R"({"pre_snap_tolerance":01})", "invalid number at line 1 column 24"},
      {R"({"pre_snap_tolerance":1.})", "invalid number at line 1 column 25"},
      {R"({"pre_snap_tolerance":1e})", "invalid number at line 1 column 25"},
      {R"({"pre_snap_tolerance":-})", "invalid number at line 1 column 24"},
      {R"({"pre_snap_tolerance":+1})", "expected value at line 1 column 23"},
      {R"({"pre_snap_tolerance":.5})", "expected value at line 1 column 23"},
      {R"({"pre_snap_tolerance":NaN})", "expected value at line 1 column 23"},
      // Syntax.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"node_input")", "EOF while parsing an object at line 1 column 13"},
      {R"({"node_input":)", "EOF while parsing a value at line 1 column 14"},
      {R"({"node_input)", "EOF while parsing a string at line 1 column 12"},
      {R"({"node_input" true})", "expected `:` at line 1 column 15"},
      {R"({"node_input":tru})", "invalid literal at line 1 column 18"},
      {R"({"node_input":true,})", "trailing comma at line 1 column 20"},
      {R"({"node_input":true "z":{}})", "expected `,` or `}` at line 1 column 20"},
      {R"([true false])", "expected `,` or `]` at line 1 column 7"},
      {R"({node_input:true})", "key must be a string at line 1 column 2"},
      {R"({"node_input":x})", "expected value at line 1 column 15"},
      {R"({"input_profile_id":"\x"})", "invalid escape at line 1 column 23"},
      {R"({"input_profile_id":"\u12g4"})", "invalid escape at line 1 column 26"},
      {R"({"input_profile_id":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 27"},
      {R"({"input_profile_id":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 33"},
      {R"({"input_profile_id":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 27"},
      {"{\"input_profile_id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {std::string("{\"input_profile_id\":\"a\0b\"}", 26),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {R"({"noding":{"extra":[1,2,}})", "expected value at line 1 column 25"},
      {R"({"noding":{"extra":{"a" 1}}})", "expected `:` at line 1 column 25"},
      // Positions: lines from 1, columns in characters of the line.
      {"{\n  \"node_input\": true,\n  \"z\": {\"policy\": 3}\n}", "expected value at line 3 column 19"},
      {"{\"input_profile_id\":\"\xC3\xA9\xC3\xA9\",\n\"nodes\":1}",
       std::string("unknown field `nodes`, expected ") + kTopKeys + " at line 2 column 7"},
      {"{\"input_profile_id\":\"\xC3\xA9\xC3\xA9\", x}", "key must be a string at line 1 column 27"},
      // Nesting is bounded, also inside skipped values.
      {R"({"noding":{"x":)" + std::string(127, '[') + std::string(127, ']') + "}}",
       "recursion limit exceeded at line 1 column 142"},
  };
  // Only the message is checked, so two different error paths that give the same text count as the
  // same.
  for (const Rejected& c : cases) {
    const auto parsed = parse_options_json(c.text);
    // A text that is accepted fails the case and skips the get, which would otherwise throw on the
    // options alternative.
    if (!std::holds_alternative<OptionsJsonError>(parsed)) {
      ADD_FAILURE() << c.text << " was accepted";
      continue;
    }
    EXPECT_EQ(std::get<OptionsJsonError>(parsed).message, c.message) << c.text;
  }
}

// Truncations and byte mutations of a text that uses every form: each one
// either parses or fails with one message that ends in its position, and
// never reads past the text (the sanitizer build checks that).
TEST(OptionsJson, MutatedTextsFailCleanly) {
  // The base uses many forms at once. A skipped key comes before the precision tag, the grid size
  // has a negative exponent, a unit enumeration uses the object form, noding uses the array form,
  // a string holds a surrogate pair, and an optional is null.
  const std::string base =
      R"({"node_input":true,"precision_model":{"x":[1,{"y":null}],"type":"fixed_grid","grid_size":-0.5e-3},)"
      R"("pre_snap_tolerance":0,"snap_strategy":{"GeosCompat":null},"noding":["Snap","Validate"],)"
      R"("z":{"policy":"Ignore","extra":"\u00e9\ud83d\ude00\n"},"output_filter":{"minimum_face_area":null},)"
      R"("input_profile_id":"id"})";
  // The unmutated base must parse. Otherwise every mutation would fail for the same reason and
  // prove nothing.
  ASSERT_TRUE(std::holds_alternative<PolygonizerOptions>(parse_options_json(base)));
  // " at line <digits> column <digits>" closes the message.
  auto ends_with_position = [](const std::string& m) {
    // It walks back over ASCII digits from end. For "column 12" with end at the size, the walk
    // stops at the index of '1'.
    auto digits_back = [&](std::size_t end) {  // start of the digit run ending at `end`
      std::size_t i = end;
      while (i > 0 && m[i - 1] >= '0' && m[i - 1] <= '9') --i;
      // An empty digit run gives npos, so a message ending in " column " with no number is
      // refused.
      return i < end ? i : std::string::npos;
    };
    const std::size_t col = digits_back(m.size());
    // The col < 8 check keeps col - 8 from wrapping around as a size_t. A wrapped offset would
    // make compare throw out_of_range instead of returning false.
    if (col == std::string::npos || col < 8 || m.compare(col - 8, 8, " column ") != 0) return false;
    // The line number's digits must end right where " column " begins.
    const std::size_t line = digits_back(col - 8);
    // " at line " is nine characters, so line >= 9 guards that compare in the same way.
    return line != std::string::npos && line >= 9 && m.compare(line - 9, 9, " at line ") == 0;
  };
  // Either outcome is acceptable for a mutated text. Only a rejection is inspected, and its
  // message must close with a position.
  auto check = [&](const std::string& text) {
    const auto parsed = parse_options_json(text);
    if (const auto* err = std::get_if<OptionsJsonError>(&parsed)) {
      EXPECT_TRUE(ends_with_position(err->message)) << text << " -> " << err->message;
    }
  };
  // Every proper prefix, from the empty string to all but the last byte, is tried. The base ends
  // with the closing brace of its object, so none of these prefixes can be complete.
  for (std::size_t n = 0; n < base.size(); ++n) {
    const std::string cut = base.substr(0, n);
    check(cut);
    // Each prefix is parsed a second time, and it must be rejected. The ASSERT stops the test at
    // the first prefix that parses.
    ASSERT_TRUE(std::holds_alternative<OptionsJsonError>(parse_options_json(cut))) << cut;
  }
  // A fixed seed makes the 20000 rounds the same on every run, so a failing mutation can be
  // reproduced.
  std::mt19937 rng(7);
  // The alphabet mixes JSON punctuation, digits, letters of the literals, escape characters, a NUL
  // and non-ASCII bytes. These push the parser down both its error paths and its accepting paths.
  const char alphabet[] = "{}[]\",:-+.0123456789eEtrufalsn \\\n\0\xC3\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    // Each round makes one to three edits, and each edit works on the text left by the previous
    // one.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The text never gets short enough to make this modulus zero. It starts at the full base
      // length, and at most three erases remove at most three bytes.
      const std::size_t at = rng() % text.size();
      // Subtracting one drops only the literal's terminating NUL. sizeof counts every element of
      // the array, so the embedded NUL in the middle can still be picked.
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      // Each edit replaces, inserts or deletes with equal chance. An insert goes before position
      // at, and a delete removes the byte at it.
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        // The index is converted to ptrdiff_t for the iterator arithmetic. Inserting at at < size
        // always stays inside the string.
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1);
      }
    }
    // Every mutated text is parsed once. Only the shape of a rejection message is checked, not
    // which outcome occurs.
    check(text);
  }
}

}  // namespace
}  // namespace facetloom
