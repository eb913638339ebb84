/*
 * Parses and writes the JSON text of a GeoArrow extension's metadata. read_geoarrow_metadata
 * parses with an ordered JSON type, so the crs value keeps its key order when it is written back
 * compactly. It maps the crs_type and edges strings to enums and fails on anything unknown or of
 * the wrong JSON type. write_geoarrow_metadata builds the text by hand, using the same lowercase
 * names the reader accepts, so a record round-trips; edges_text gives capitalised names for debug
 * text instead.
 */
#include "arrow_api/geoarrow_metadata.h"

#include <nlohmann/json.hpp>

#include "arrow_api/message_text.h"

namespace facetloom::arrow {
namespace {

using Json = nlohmann::ordered_json;

// Every failure from this file carries the same "Invalid GeoArrow metadata: " prefix.
Expected<GeoArrowMetadata> fail(std::string text) {
  return PolygonizeError::arrow_error("Invalid GeoArrow metadata: " + std::move(text));
}

// Only these four exact, case-sensitive spellings map; anything else, e.g. "SRID", gives nullopt,
// which the reader reports as an unknown crs_type.
std::optional<CrsType> crs_type_from(std::string_view s) {
  if (s == "projjson") return CrsType::Projjson;
  if (s == "wkt2:2019") return CrsType::Wkt2_2019;
  if (s == "authority_code") return CrsType::AuthorityCode;
  if (s == "srid") return CrsType::Srid;
  return std::nullopt;
}

// These lowercase spellings are the ones read_geoarrow_metadata accepts, so written metadata reads
// back to the same record; the final return only covers a value outside the enum.
std::string_view edges_name(Edges e) {
  switch (e) {
    case Edges::Andoyer: return "andoyer";
    case Edges::Karney: return "karney";
    case Edges::Spherical: return "spherical";
    case Edges::Thomas: return "thomas";
    case Edges::Vincenty: return "vincenty";
  }
  return "";
}

}  // namespace

std::string_view crs_type_name(CrsType t) {
  switch (t) {
    case CrsType::Projjson: return "projjson";
    case CrsType::Wkt2_2019: return "wkt2:2019";
    case CrsType::AuthorityCode: return "authority_code";
    case CrsType::Srid: return "srid";
  }
  return "";
}

std::string edges_text(Edges e) {
  switch (e) {
    case Edges::Andoyer: return "Andoyer";
    case Edges::Karney: return "Karney";
    case Edges::Spherical: return "Spherical";
    case Edges::Thomas: return "Thomas";
    case Edges::Vincenty: return "Vincenty";
  }
  return "";
}

Expected<GeoArrowMetadata> read_geoarrow_metadata(std::string_view text) {
  GeoArrowMetadata record;
  // An empty text yields a record with every member absent (no crs, planar edges) without running
  // the parser.
  if (text.empty()) return record;
  // Values nested deeper than any crs needs are cut off while parsing, so
  // writing the crs back out never recurses without bound.
  constexpr int kMaxDepth = 256;
  bool too_deep = false;
  // Returning false makes the parser discard that value; the flag records it so the whole text is
  // refused, not accepted with parts silently dropped.
  auto limit_depth = [&](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) too_deep = true;
    return depth <= kMaxDepth;
  };
  // With exceptions off, a syntax error yields a discarded value instead of throwing, and the next
  // line checks for it.
  Json doc = Json::parse(text.begin(), text.end(), limit_depth, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not a JSON text");
  if (too_deep) return fail("nested too deeply");
  if (!doc.is_object()) return fail("expected a JSON object");

  if (auto it = doc.find("crs"); it != doc.end() && !it->is_null()) {
    // The crs is stored as its compact JSON text, whatever its JSON type: a string keeps its
    // quotes, so "abc" is stored as five bytes.
    record.crs = it->dump(-1, ' ', false, Json::error_handler_t::strict);
  }
  if (auto it = doc.find("crs_type"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return fail("\"crs_type\" must be a string");
    // Only the name is checked; nothing ties crs_type to the kind of crs value given.
    record.crs_type = crs_type_from(it->get_ref<const std::string&>());
    if (!record.crs_type) return fail("unknown \"crs_type\" " + cut_text(it->dump()));
  }
  if (auto it = doc.find("edges"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return fail("\"edges\" must be a string");
    const std::string& e = it->get_ref<const std::string&>();
    if (e == "planar") {
      // Planar is what an absent value means.
    } else if (e == "andoyer") {
      record.edges = Edges::Andoyer;
    } else if (e == "karney") {
      record.edges = Edges::Karney;
    } else if (e == "spherical") {
      record.edges = Edges::Spherical;
    } else if (e == "thomas") {
      record.edges = Edges::Thomas;
    } else if (e == "vincenty") {
      record.edges = Edges::Vincenty;
    } else {
      return fail("unknown \"edges\" " + cut_text(it->dump()));
    }
  }
  return record;
}

std::optional<std::string> write_geoarrow_metadata(const GeoArrowMetadata& m) {
  // crs_type alone never produces output: a record with only crs_type set gives nullopt.
  if (!m.crs && !m.edges) return std::nullopt;
  std::string out = "{\"crs\":";
  // crs already holds JSON text, so it is spliced in unquoted; when absent the literal null is
  // written, which the reader treats as absent.
  out += m.crs ? *m.crs : "null";
  if (m.crs_type) {
    out += ",\"crs_type\":\"";
    out += crs_type_name(*m.crs_type);
    out += '"';
  }
  if (m.edges) {
    out += ",\"edges\":\"";
    out += edges_name(*m.edges);
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace facetloom::arrow
